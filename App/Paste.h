#pragma once

// Hands text to other applications through the pasteboard without losing what the user kept
// there, fetches their selection the same way, and types the few key chords that drive them.
// Main thread only; nothing is kept between calls.

#include "Platform/Pasteboard.h"
#include "Terminals.h"
#include "Task.h"

#include <QList>
#include <QString>

#include <optional>

namespace corvane {

class Paste {
public:
    using Item = platform::Pasteboard::Item;
    using Snapshot = QList<Item>;

    // What `put` replaced, and the change count its own write left.
    struct Kept {
        Snapshot items;
        qint64 changeCount = 0;
        // The owner stopped answering before every type was read: `items` is not all it held, and
        // is never written back.
        bool partial = false;
        // What `put` wrote.
        QString text;
    };

    // Marks contents that clipboard histories should not keep.
    static constexpr const char* transientType = "org.nspasteboard.TransientType";

    // Replaces the pasteboard with `text`, marked transient.
    static Kept put(const QString& text);
    // Optionally waits 0.12 s, types Command-V (the front terminal's own paste key), and 0.5 s
    // later restores `restoring` when nothing else has written to the pasteboard meanwhile. What
    // gets pasted is always the text that `put` wrote: should another application have written
    // since, the text is put again first, and what it wrote is what comes back.
    static Task<void> press(Kept restoring, bool settles);
    // Types Command-C and returns the text the front application copied within 0.4 s; the user's
    // contents are put back either way, unless they could not all be read.
    static Task<std::optional<QString>> copied();

    // Types `letter` with exactly one modifier: Qt::ControlModifier (Command) or
    // Qt::MetaModifier (Control).
    static void chord(QChar letter, Qt::KeyboardModifier with);
    // Waits up to 1 s for Command, Control, Option and Shift, and the key of the latest hot key,
    // to be released; true when none is held.
    static Task<bool> letGo();
    // Control-E then Control-U, once per row.
    static Task<void> emptyRows(int rows);
    // Asks for the accessibility permission and opens the system's settings for it.
    static void openPermission();

    // Building blocks of the above.
    static Snapshot held();
    static void putBack(const Snapshot& items);
    // How the front application takes a paste.
    static terminals::PasteKey frontPasteKey();
    // The key that gives `letter`; none sends the chord to a spare key set up for it.
    static std::optional<quint16> key(QChar letter);
};

} // namespace corvane
