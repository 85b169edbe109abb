#pragma once

#include <QByteArray>
#include <QList>

// One line of what a device sends after `ls`, as the key check reads it.
//
// The console belongs to the kernel and the daemons too: their lines arrive at any byte, also
// inside a line of the listing, and the discard before the command can cut a line in two. So
// the check reads lines, each up to its LF (trailing CRs dropped), and trusts only these:
// - A listing line: its words, between blanks and tabs, are names of letters, digits, bytes
//   beyond ASCII and `. _ - + @ % # ~ , =`, in the order `ls` sorts them (bytewise, or ignoring
//   case and punctuation as a locale sorts); colour (SGR) and hyperlink (OSC 8) escapes and
//   the terminal's bracketed-paste switch are boundaries. The long form of `ls -l` (mode,
//   links, owner, group, size, date, name) and its "total N" are listing lines too.
// - Blank: nothing but blanks and such escapes.
// Anything else is foreign: a log line, since every log line has a colon or a bracket in its
// prefix ("[   15.231] name: text", "prog[123]: text", "prog: text (-2)"); any other escape or
// control character; and text that a CR sends the cursor back over.
struct ListingLine {
    enum class Kind { Blank, Listing, Foreign };
    Kind kind = Kind::Foreign;
    QList<QByteArray> entries;  // the names a listing line lists
};

// `line` without its LF.
ListingLine readListingLine(const QByteArray& line);

// Whether `line` (without its LF) is the echo of `command`: what the terminal shows of it,
// escapes left out, ends with the command.
bool isEchoOf(const QByteArray& line, const QByteArray& command);
