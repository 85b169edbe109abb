#pragma once

#include <QByteArray>

#include <optional>

// What a terminal shows of one line that a console sent (without its LF, trailing CRs dropped).
// Escapes are read whole, as ECMA-48 defines them: CSI with its parameters, intermediates and
// final byte; ESC, its intermediate bytes and a final byte; control strings up to ST or BEL.
// None of them shows anything, nor do SI, SO and NUL (a slow terminal's padding).

// The shown text of a line that may be a listing line, or nothing when the line holds what no
// listing holds: an escape other than colour (SGR), hyperlinks (OSC 8), erases (EL, ED), the
// designation of ASCII and the keyboard's modes that line editors switch (bracketed paste,
// cursor keys, keypad); a control character but TAB; or text that a CR sends the cursor back
// over.
std::optional<QByteArray> shownListingText(const QByteArray& line);

// The shown text of any line: every escape left out, and a CR starts the line afresh.
QByteArray shownText(const QByteArray& line);
