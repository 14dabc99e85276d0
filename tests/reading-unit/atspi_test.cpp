// The rules of the AT-SPI mapping that decide from what an application reports, without a
// desktop: the role table, what can be written, which focus still counts, and the answers of a
// snapshot read ahead while one of them is slow.

#include "Platform/Linux/AtspiFocus.h"
#include "Platform/Linux/AtspiReads.h"
#include "Platform/Linux/AtspiRoles.h"

#include <gtest/gtest.h>

#include <thread>

using namespace corvane::platform;
using namespace corvane::platform::atspi;

namespace {

quint64 with(std::initializer_list<AtspiStateType> states)
{
    quint64 out = 0;
    for (const AtspiStateType s : states)
        out |= bit(s);
    return out;
}

} // namespace

TEST(RoleTable, NamesWhatTheInPlaceActionReads)
{
    struct Case {
        const char* name;
        AtspiRole role;
        quint64 states;
        bool inCombo;
        const char* expected;
    };
    const Case cases[] = {
        {"GTK entry", ATSPI_ROLE_TEXT, with({ATSPI_STATE_EDITABLE, ATSPI_STATE_SINGLE_LINE}), false, "AXTextField"},
        {"Qt text edit", ATSPI_ROLE_TEXT, with({ATSPI_STATE_EDITABLE, ATSPI_STATE_MULTI_LINE}), false, "AXTextArea"},
        {"entry of a combo box", ATSPI_ROLE_ENTRY, with({ATSPI_STATE_EDITABLE}), true, "AXComboBox"},
        {"browser textarea", ATSPI_ROLE_ENTRY, with({ATSPI_STATE_EDITABLE, ATSPI_STATE_MULTI_LINE}), false, "AXTextArea"},
        {"password", ATSPI_ROLE_PASSWORD_TEXT, 0, false, "AXTextField"},
        {"rich-text body (contenteditable)", ATSPI_ROLE_SECTION, with({ATSPI_STATE_EDITABLE, ATSPI_STATE_MULTI_LINE}), false, "AXTextArea"},
        {"plain section of a page", ATSPI_ROLE_SECTION, 0, false, "AXUnknown"},
        {"editable one-line section", ATSPI_ROLE_SECTION, with({ATSPI_STATE_EDITABLE}), false, "AXUnknown"},
        {"paragraph of a document", ATSPI_ROLE_PARAGRAPH, with({ATSPI_STATE_EDITABLE}), false, "AXTextArea"},
        {"terminal", ATSPI_ROLE_TERMINAL, 0, false, "AXTerminal"},
        {"label", ATSPI_ROLE_LABEL, 0, false, "AXStaticText"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(roleNameOf(c.role, [&] { return std::optional<quint64>(c.states); }, [&] { return c.inCombo; }),
            QString::fromLatin1(c.expected));
    }
    EXPECT_EQ(roleNameOf(ATSPI_ROLE_SECTION, [] { return std::optional<quint64>(); }, [] { return false; }), "AXUnknown")
        << "states that cannot be read name no text area";
}

// Chromium's and KTextEditor's fields offer Text without EditableText: the EDITABLE state alone
// says they can be written.
TEST(Writable, TheEditableStateDecides)
{
    EXPECT_TRUE(writable(with({ATSPI_STATE_EDITABLE})));
    EXPECT_TRUE(writable(with({ATSPI_STATE_EDITABLE, ATSPI_STATE_MULTI_LINE, ATSPI_STATE_FOCUSED})));
    EXPECT_FALSE(writable(with({ATSPI_STATE_EDITABLE, ATSPI_STATE_READ_ONLY})));
    EXPECT_FALSE(writable(with({ATSPI_STATE_FOCUSED, ATSPI_STATE_SHOWING})));
}

// A completion popup that took the focus and closed never says it gave it back.
TEST(TrackedFocus, CountsOnlyWhileShownFocusedAndThere)
{
    const quint64 holding = with({ATSPI_STATE_SHOWING, ATSPI_STATE_FOCUSED});
    EXPECT_TRUE(holdsFocus(holding));
    EXPECT_TRUE(holdsFocus(holding | bit(ATSPI_STATE_EDITABLE)));
    EXPECT_FALSE(holdsFocus(bit(ATSPI_STATE_FOCUSED))) << "hidden";
    EXPECT_FALSE(holdsFocus(bit(ATSPI_STATE_SHOWING))) << "focus gone";
    EXPECT_FALSE(holdsFocus(holding | bit(ATSPI_STATE_DEFUNCT))) << "gone";
}

// A snapshot's answers read ahead count one by one as they arrive: a very large text read last
// leaves the others at the caller's hand, reads as absent itself, and does not make the
// application count as stopped.
TEST(ReadAhead, EachAnswerCountsAsItArrives)
{
    LinuxElement element(LinuxElement::Kind::application, 42);
    element.beginAhead();
    std::thread application([&] {
        element.publish(Attribute::subrole, Accessibility::Read {});
        element.publish(Attribute::selectedText, Accessibility::Read {QStringLiteral("word")});
        element.publishSettable(Attribute::value, true);
        std::this_thread::sleep_for(milliseconds(600));
        element.publish(Attribute::value, Accessibility::Read {QStringLiteral("a very large text")});
        element.endAhead();
    });
    const auto selected = element.await(Attribute::selectedText, milliseconds(300));
    ASSERT_TRUE(selected.read && *selected.read && (*selected.read)->value);
    EXPECT_EQ(std::get<QString>(*(*selected.read)->value), "word");
    const auto settable = element.awaitSettable(Attribute::value, milliseconds(300));
    EXPECT_EQ(settable.settable, std::optional<std::optional<bool>>(true));

    const auto value = element.await(Attribute::value, milliseconds(50));
    EXPECT_FALSE(value.read);
    EXPECT_TRUE(value.late);
    EXPECT_TRUE(value.live) << "an application that answered the rest is not stopped";
    application.join();

    LinuxElement stopped(LinuxElement::Kind::application, 43);
    stopped.beginAhead();
    const auto none = stopped.await(Attribute::subrole, milliseconds(50));
    EXPECT_TRUE(none.late);
    EXPECT_FALSE(none.live);

    LinuxElement idle(LinuxElement::Kind::application, 44);
    const auto asked = idle.await(Attribute::subrole, milliseconds(50));
    EXPECT_FALSE(asked.read || asked.late) << "without a read-ahead the caller asks itself";
}
