#include "AtspiRoles.h"

namespace corvane::platform::atspi {

namespace {

// Parents do not change, so the answer is kept per element.
std::map<std::string, bool> combos;

// The entry of an editable combo box stands for the combo box.
bool insideCombo(LinuxElement& e)
{
    const std::string key = e.bus + e.path;
    if (const auto known = combos.find(key); known != combos.end())
        return known->second;
    AtspiAccessible* parent = nullptr;
    if (!attempt(e, [&](GError** error) { return (parent = atspi_accessible_get_parent(e.accessible, error)) != nullptr; }))
        return false;
    const bool combo = roleOf(e, parent) == ATSPI_ROLE_COMBO_BOX;
    g_object_unref(parent);
    if (combos.size() > 512)
        combos.clear();
    combos[key] = combo;
    return combo;
}

} // namespace

std::optional<QString> roleName(LinuxElement& e)
{
    const auto found = role(e);
    if (!found)
        return std::nullopt;
    return roleNameOf(*found, [&] { return states(e); }, [&] { return insideCombo(e); });
}

QString roleNameOf(AtspiRole role, const std::function<std::optional<quint64>()>& states,
    const std::function<bool()>& insideCombo)
{
    switch (role) {
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_EDITBAR:
        return QStringLiteral("AXTextField");
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_TEXT: {
        // GTK and Qt give fields and areas both this role; Qt marks only areas, with MULTI_LINE.
        const auto s = states();
        if (s && (*s & bit(ATSPI_STATE_MULTI_LINE)))
            return QStringLiteral("AXTextArea");
        return insideCombo() ? QStringLiteral("AXComboBox") : QStringLiteral("AXTextField");
    }
    case ATSPI_ROLE_SECTION: {
        // A browser's editable body (contenteditable) is a section that can be written in.
        const auto s = states();
        const quint64 area = bit(ATSPI_STATE_EDITABLE) | bit(ATSPI_STATE_MULTI_LINE);
        return s && (*s & area) == area ? QStringLiteral("AXTextArea") : QStringLiteral("AXUnknown");
    }
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_EMAIL:
        return QStringLiteral("AXTextArea");
    case ATSPI_ROLE_COMBO_BOX:
        return QStringLiteral("AXComboBox");
    case ATSPI_ROLE_TERMINAL:
        return QStringLiteral("AXTerminal");
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
        return QStringLiteral("AXStaticText");
    case ATSPI_ROLE_PUSH_BUTTON:
        return QStringLiteral("AXButton");
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
        return QStringLiteral("AXWindow");
    case ATSPI_ROLE_APPLICATION:
        return QStringLiteral("AXApplication");
    default:
        return QStringLiteral("AXUnknown");
    }
}

bool isPassword(LinuxElement& e)
{
    return role(e) == ATSPI_ROLE_PASSWORD_TEXT;
}

} // namespace corvane::platform::atspi
