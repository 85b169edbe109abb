#pragma once

#include <QByteArray>
#include <QList>

// One line of what a device sends after `ls`, as the key check reads it.
//
// The console belongs to the kernel and the daemons too: their lines arrive at any byte, also
// inside a line of the listing, and the discard before the command can cut a line in two. So
// the check reads lines, each up to its LF, as the terminal shows them (link/shown_line.h: a
// listing line holds only the escapes that `ls` and the line editors send around it).
//
// The entries of a line are what `ls` prints (GNU coreutils, BusyBox and toybox alike):
// - Entries are apart by two blanks or more, or by a tab. A single blank belongs to a name, so
//   a sentence that a daemon prints ("No client.key.bin found"), or a name with a blank
//   ("backup client.key.bin"), is one entry.
// - A name is bare (letters, digits, bytes beyond ASCII, single blanks, `. _ - + @ % # ~ , = ?`
//   and a quote that no other closes, as BusyBox prints them), or quoted as GNU quotes it ('…',
//   "…", $'…' with its escapes, glued together as in 'Pr'$'\303\274''f.txt'), or has toybox's
//   backslashes (Factory\ Test.txt). Quotes and escapes must be needed: no `ls` quotes a name of
//   letters, digits, dots, dashes and underscores.
// - One classify marker (`/ * @ | = >`, from -F or -p) may follow a name; it is not part of it.
//   `*`, `|`, `>` and `/` anywhere else make the line foreign. BusyBox pads its columns for the
//   names without their markers, so after `/`, `*`, `|` or `>` a single blank parts two entries
//   (`client.key.bin* mac*`). A name that really ends in `@` or `=` reads without it;
//   `rm -rf /factory/client.*` has just removed every such name.
// - The long form of `ls -l` (mode, links, owner, group, size, the date as the locale writes it,
//   the name, and `-> target` for a link) is read field by field; its first line ("total 12",
//   "insgesamt 12") is a line of one entry.
// Colons, brackets and parentheses are no part of a bare name: every log line has one of them
// in its prefix ("[   15.231] name: text", "prog[123]: text", "prog: text (-2)").
//
// No rule on the order of the entries: `ls` sorts by the locale's collation (de_DE puts
// "Übergabe…" beside "U", zh_CN puts Han names first), so an order rule either refuses real
// listings or accepts nearly anything; and since a single blank joins words into one entry,
// a sentence no longer needs it to be told from a listing.
//
// What no line rule can tell: raw names holding two blanks in a row (BusyBox, `ls -N`) read as
// two entries, and a line without prefix that lands inside a name leaves the name's rest
// looking like an entry of its own. Daemons write whole lines, which the tty keeps whole, so
// only the kernel's own lines land inside another line, and they carry a prefix.
struct ListingLine {
    enum class Kind { Blank, Listing, Foreign };
    Kind kind = Kind::Foreign;
    QList<QByteArray> entries;  // the names a listing line lists, as the folder holds them
};

// `line` without its LF.
ListingLine readListingLine(const QByteArray& line);

// Whether `line` (without its LF) is the echo of `command`: what the terminal shows of it,
// every escape left out, ends with the command.
bool isEchoOf(const QByteArray& line, const QByteArray& command);
