# Sourced by the Windows tests: the Windows form of an absolute Unix path, as wine's Z: drive
# names it. Worked out here where the prefix maps Z: to the root, as a new prefix does: winepath
# is a wine program of its own, which can fail to start while many wine processes start at once
# and then prints its error where the path should be.
windows_path() { # windows_path ABSOLUTE_PATH
    if [ "$(readlink "${WINEPREFIX:-$HOME/.wine}/dosdevices/z:")" = / ]; then
        printf 'Z:%s\n' "${1//\//\\}"
        return
    fi
    local path
    path=$(winepath -w "$1" 2>/dev/null)
    case $path in
    [A-Za-z]:\\*) printf '%s\n' "$path" ;;
    *)
        echo "windows_path: no Windows path for $1" >&2
        return 1
        ;;
    esac
}
