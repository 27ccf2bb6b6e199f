#!/usr/bin/perl
# The texts of the tool's lines on standard error, one a line, from the product's sources given
# as arguments: the "what" of every PrintCannot and of every function that passes its szWhat on
# to one, the literals passed as a reason, the fixed parts of every snprintf format that reads as
# words, and the reason texts of the platform's codes and the k...Reason constants. Comments go
# first, adjacent literals are joined, C escapes undone. Used by check_references.sh.
use strict;
use warnings;
my $code = "";
for my $file (@ARGV) {
    open(my $fh, "<", $file) or die "cannot read $file\n";
    local $/;
    $code .= <$fh> . "\n";
}
# Comments out, strings and characters kept as they are.
$code =~ s{("(?:\\.|[^"\\\n])*"|\x27(?:\\.|[^\x27\\\n])*\x27)|//[^\n]*|/\*.*?\*/}{defined $1 ? $1 : " "}gse;
$code =~ s/^\s*#\s*include[^\n]*//mg;
$code =~ s/static_assert\s*\((?:[^()]|\((?:[^()]|\([^()]*\))*\))*\)//g;
$code =~ s/\bL"(?:\\.|[^"\\])*"//g; # wide texts name files and calls, never a line
1 while $code =~ s/"((?:\\.|[^"\\])*)"\s+"((?:\\.|[^"\\])*)"/"$1$2"/;
sub unescape { my ($s) = @_; $s =~ s/\\(.)/$1 eq "n" ? "\n" : $1/ge; return $s; }
sub literals { my ($s) = @_; my @a; push @a, unescape($1) while $s =~ /"((?:\\.|[^"\\])*)"/g; return @a; }
# Parenthesised argument lists, split at their top-level commas.
my $args_re;
$args_re = qr/\((?:[^()"]++|"(?:\\.|[^"\\])*"|(??{$args_re}))*\)/;
sub split_args {
    my ($s) = @_;
    $s = substr($s, 1, -1);
    my @args;
    my ($depth, $cur) = (0, "");
    while ($s =~ /\G("(?:\\.|[^"\\])*"|[()]|,|[^()",]+)/gc) {
        my $t = $1;
        $depth++ if $t eq "(";
        $depth-- if $t eq ")";
        if ($t eq "," && $depth == 0) { push @args, $cur; $cur = ""; } else { $cur .= $t; }
    }
    push @args, $cur;
    return @args;
}
# Every function with its parameters names and its body, where defined.
my (%params, %body);
while ($code =~ /\b([A-Z]\w*)\s*($args_re)\s*(?:const\s*)?(\{|;)/g) {
    my ($name, $list, $end) = ($1, $2, $3);
    # A declaration, not a call: each parameter a type and a name.
    my @list = split_args($list);
    next if grep { !/^\s*(?:const\s+)?(?:[\w:]+(?:<[^<>]*>)?[\s*&]+)+(?:const\s+)?\w+\s*(?:\[[^\]]*\])?\s*(?:=.*)?$/s } @list;
    my @names = map { my $p = $_; $p =~ s/=.*//s; $p =~ /(\w+)\s*(?:\[[^\]]*\])?\s*$/ ? $1 : "" } @list;
    $params{$name} = [@names] if grep { /^sz/ } @names;
    if ($end eq "{") {
        my $start = pos($code) - 1;
        my $depth = 0;
        my $i = $start;
        for (; $i < length $code; $i++) {
            my $c = substr($code, $i, 1);
            $depth++ if $c eq "{";
            if ($c eq "}") { $depth--; last if $depth == 0; }
        }
        $body{$name} = substr($code, $start, $i - $start + 1);
        pos($code) = $start + 1;
    }
}
sub position { my ($name, $param) = @_; my $p = $params{$name} or return -1; for my $i (0 .. $#$p) { return $i if $p->[$i] eq $param; } return -1; }
sub calls { my ($text) = @_; my @c; while ($text =~ /\b([A-Z]\w*)\s*(?=\()/g) { my $name = $1; my $at = pos($text); if (substr($text, $at) =~ /^($args_re)/) { push @c, [$name, [split_args($1)]]; } } return @c; }
# The functions whose szWhat ends up as the "what" of "cannot WHAT OBJECT: REASON", and in each
# function the variables that are passed as one (or assigned to one that is).
my %forwards = (PrintCannot => 1);
sub what_variables {
    my ($name) = @_;
    my %what;
    for my $call (calls($body{$name})) {
        my ($callee, $args) = @$call;
        next unless $forwards{$callee};
        my $arg = $args->[position($callee, "szWhat")] // "";
        $what{$1} = 1 if $arg =~ /^\s*(\w+)\s*$/;
    }
    for (1 .. 3) {
        while ($body{$name} =~ /\b(\w+)\s*=\s*(\w+)\s*;/g) { $what{$2} = 1 if $what{$1}; }
    }
    return %what;
}
# snprintf(DESTINATION, SIZE, "FORMAT", VALUES...) in a body, as [destination, format, values].
sub formats {
    my ($text) = @_;
    my @f;
    while ($text =~ /\bsnprintf\s*($args_re)/g) {
        my @args = split_args($1);
        my ($format) = literals($args[2] // "");
        next unless defined $format;
        my ($destination) = ($args[0] =~ /^\s*(\w+)/);
        push @f, [$destination // "", $format, [@args[3 .. $#args]]];
    }
    return @f;
}
for (my $more = 1; $more;) {
    $more = 0;
    for my $name (keys %body) {
        next if $forwards{$name} || position($name, "szWhat") < 0;
        my %what = what_variables($name);
        # Passed on as it is, or formatted at the head of a what that is.
        my $passed = $what{szWhat};
        for my $f (formats($body{$name})) {
            $passed = 1 if $what{$f->[0]} && $f->[1] =~ /^%s/ && ($f->[2][0] // "") =~ /^\s*szWhat\s*$/;
        }
        if ($passed) { $forwards{$name} = 1; $more = 1; }
    }
}
my %texts;
# A short word alone says nothing: every reference has "in" and "the".
sub add { my ($t) = @_; $t =~ s/^\s+|\s+$//g; $texts{$t} = 1 if $t =~ /[A-Za-z]{2}/ && $t !~ /^\w{1,4}$/; }
sub add_parts { my ($format) = @_; add($_) for split /%[-+ #0-9.]*(?:ll|l|z|h)?[sdiuxXfgc]/, $format; }
# The what of every "cannot": literal, or formatted into a buffer that is then passed as one.
for my $call (calls($code)) {
    my ($callee, $args) = @$call;
    my $i = $forwards{$callee} ? position($callee, "szWhat") : -1;
    add("cannot $_") for $i >= 0 ? literals($args->[$i] // "") : ();
    add($_) for $callee =~ /^Print(?:Warning|Cannot)$/ ? literals(join ",", @$args[($i >= 0 ? 1 : 0) .. $#$args]) : ();
    for my $param (qw(szReason szWhy szThen szWhat)) {
        my $j = position($callee, $param);
        next if $j < 0 || $j == $i;
        add($_) for literals($args->[$j] // "");
    }
}
for my $name (keys %body) {
    my %what = what_variables($name);
    for my $f (formats($body{$name})) {
        next unless $what{$f->[0]};
        my @parts = split /%[-+ #0-9.]*(?:ll|l|z|h)?[sdiuxXfgc]/, unescape($f->[1]);
        add("cannot $parts[0]") if @parts && $parts[0] =~ /\S/;
    }
}
# Every composed line: the fixed parts of each format that reads as words.
add_parts($_->[1]) for grep { $_->[1] =~ / / } formats($code);
# The reasons: of the platform's codes, and those kept as constants.
add(unescape($1)) while $code =~ /\bcase\s+k\w+\s*:\s*return\s+"((?:\\.|[^"\\])*)"\s*;/g;
add(unescape($1)) while $code =~ /\bk\w*Reason\s*(?:\[\s*\])?\s*=\s*"((?:\\.|[^"\\])*)"/g;
print "$_\n" for sort keys %texts;
