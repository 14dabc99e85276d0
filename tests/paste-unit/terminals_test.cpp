/*
 * Checks the terminal table through its lookups: whether an identifier is a terminal, which keys
 * paste into it, and whether its screen can be read. Two tests run rows of window names through
 * the lookups, first by identifier alone, then by identifier and instance name together. The third
 * walks the table itself and checks the form of its keys, on which a lookup that ignores case can
 * rely.
 */
#include "Terminals.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace corvane;
using terminals::PasteKey;

namespace {

struct Case {
    const char* identifier;
    // Kept apart from the paste key because ctrlV does not settle it: com.apple.Terminal and
    // firefox both expect ctrlV, yet just the first is a terminal.
    bool terminal;
    PasteKey paste;
    bool readable;
};

} // namespace

TEST(Terminals, IdentifiersAsWindowsReportThem)
{
    // WM_CLASS classes come capitalised; application ids as the toolkit sets them.
    const Case cases[] = {
        {"XTerm", true, PasteKey::shiftInsert, false},
        {"UXTerm", true, PasteKey::shiftInsert, false},
        {"URxvt", true, PasteKey::shiftInsert, false},
        {"st-256color", true, PasteKey::ctrlShiftV, false},
        {"Sakura", true, PasteKey::ctrlShiftV, true},
        {"Gnome-terminal", true, PasteKey::ctrlShiftV, true},
        {"org.gnome.Console", true, PasteKey::ctrlShiftV, false},
        {"org.gnome.Ptyxis", true, PasteKey::ctrlShiftV, false},
        {"Mate-terminal", true, PasteKey::ctrlShiftV, true},
        {"Lxterminal", true, PasteKey::ctrlShiftV, true},
        {"qterminal", true, PasteKey::ctrlShiftV, false},
        {"konsole", true, PasteKey::ctrlShiftV, true},
        {"terminology", true, PasteKey::ctrlShiftV, false},
        {"Guake", true, PasteKey::ctrlShiftV, true},
        {"Tilda", true, PasteKey::ctrlShiftV, true},
        {"yakuake", true, PasteKey::ctrlShiftV, false},
        {"com.mitchellh.ghostty", true, PasteKey::ctrlShiftV, true},
        {"com.apple.Terminal", true, PasteKey::ctrlV, false},
        {"dev.warp.Warp-Stable", true, PasteKey::ctrlV, false},
        {"firefox", false, PasteKey::ctrlV, false},
        {"xterm-like", false, PasteKey::ctrlV, false},
        {"", false, PasteKey::ctrlV, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        const QString identifier = QString::fromLatin1(c.identifier);
        EXPECT_EQ(terminals::isTerminal(identifier), c.terminal);
        EXPECT_EQ(terminals::pasteKey(identifier), c.paste);
        const terminals::Terminal* entry = terminals::find(identifier);
        // An identifier without an entry gives null and counts as not readable, so false here
        // covers both firefox, which has no entry, and xterm, which has one.
        EXPECT_EQ(entry && entry->screenReadable, c.readable);
    }
}

TEST(Terminals, EachIdentifierOnceAndInLowerCase)
{
    QSet<QString> seen;
    for (const terminals::Terminal& terminal : terminals::all()) {
        const QString identifier = QString::fromLatin1(terminal.identifier);
        EXPECT_EQ(identifier, identifier.toLower());
        // Must come before the insert, since afterwards the set would contain every identifier and
        // the check would fail on the first entry.
        EXPECT_FALSE(seen.contains(identifier)) << terminal.identifier;
        seen.insert(identifier);
    }
}

// A terminal started with a class of its own keeps its instance name; the identifier counts first.
TEST(Terminals, WindowsKnownByTheirInstanceName)
{
    struct Window {
        const char* identifier;
        const char* instance;
        // The table's own lower-case spelling, not the window's: Sakura with instance scratch must
        // find sakura.
        const char* entry; // null: no terminal
        PasteKey paste;
    };
    const Window cases[] = {
        {"Scratchpad", "xterm", "xterm", PasteKey::shiftInsert},
        {"dropdown", "urxvt", "urxvt", PasteKey::shiftInsert},
        {"Sakura", "scratch", "sakura", PasteKey::ctrlShiftV},
        {"XTerm", "kitty", "xterm", PasteKey::shiftInsert},
        {"Navigator", "firefox", nullptr, PasteKey::ctrlV},
        {"Scratchpad", "", nullptr, PasteKey::ctrlV},
    };
    for (const Window& c : cases) {
        SCOPED_TRACE(std::string(c.identifier) + "/" + c.instance);
        const platform::Workspace::Application window{7, c.identifier, c.instance};
        const terminals::Terminal* entry = terminals::find(window);
        // Compared as strings, because == on two char pointers would compare addresses. Null
        // becomes "none" first, as a std::string cannot be built from a null pointer.
        EXPECT_EQ(std::string(entry ? entry->identifier : "none"), std::string(c.entry ? c.entry : "none"));
        EXPECT_EQ(terminals::pasteKey(window), c.paste);
    }
}
