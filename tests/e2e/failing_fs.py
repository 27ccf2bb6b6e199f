#!/usr/bin/python3
"""A file system that fails on demand: BACKING passed through at MOUNTPOINT, in the foreground.

Usage: failing_fs.py BACKING MOUNTPOINT CONTROL. Before each rename it reads the file CONTROL:
"rename-done" makes the rename and then fails it with EIO, as a network file system's retried
rename does once the first did its work; "rename-eio" fails it with EIO without making it;
anything else, or no file, passes the rename through.
"""
import errno
import os
import sys

from fusepy import FUSE, FuseOSError, Operations


class FailingFs(Operations):
    def __init__(self, backing, control):
        self.backing = backing
        self.control = control

    def _path(self, path):
        return os.path.join(self.backing, path.lstrip("/"))

    def _mode(self):
        try:
            with open(self.control) as f:
                return f.read().strip()
        except OSError:
            return ""

    def __call__(self, op, *args):
        try:
            return super().__call__(op, *args)
        except OSError as e:
            raise FuseOSError(e.errno or errno.EIO)

    def getattr(self, path, fh=None):
        st = os.lstat(self._path(path))
        keys = ("st_mode", "st_nlink", "st_uid", "st_gid", "st_size", "st_atime", "st_mtime",
                "st_ctime", "st_ino")
        return {k: getattr(st, k) for k in keys}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._path(path))

    def readlink(self, path):
        return os.readlink(self._path(path))

    def access(self, path, mode):
        if not os.access(self._path(path), mode):
            raise FuseOSError(errno.EACCES)

    def chmod(self, path, mode):
        os.chmod(self._path(path), mode)

    def chown(self, path, uid, gid):
        os.lchown(self._path(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self._path(path), times, follow_symlinks=False)

    def create(self, path, mode, fi=None):
        return os.open(self._path(path), os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)

    def open(self, path, flags):
        return os.open(self._path(path), flags)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        os.truncate(self._path(path), length)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        os.fsync(fh)

    def release(self, path, fh):
        os.close(fh)

    def unlink(self, path):
        os.unlink(self._path(path))

    def mkdir(self, path, mode):
        os.mkdir(self._path(path), mode)

    def rmdir(self, path):
        os.rmdir(self._path(path))

    def symlink(self, target, source):
        os.symlink(source, self._path(target))

    def link(self, target, source):
        os.link(self._path(source), self._path(target))

    def rename(self, old, new):
        mode = self._mode()
        if mode == "rename-eio":
            raise FuseOSError(errno.EIO)
        os.rename(self._path(old), self._path(new))
        if mode == "rename-done":
            raise FuseOSError(errno.EIO)

    def statfs(self, path):
        st = os.statvfs(self._path(path))
        keys = ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree", "f_files",
                "f_flag", "f_frsize", "f_namemax")
        return {k: getattr(st, k) for k in keys}


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    # No caching of names or attributes, so that a look after a failed rename sees what is there.
    FUSE(FailingFs(sys.argv[1], sys.argv[3]), sys.argv[2], foreground=True, use_ino=True,
         entry_timeout=0, attr_timeout=0, negative_timeout=0)
