/*
 * Reads stored settings as flags or strings, and converts key combinations to and from Qt's
 * PortableText form, which does not vary with the user's language.
 */
#include "Defaults.h"
#include "KeyGrabber.h"

#include <QKeySequence>

namespace corvane::platform {

bool Defaults::boolValue(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    // " Yes " counts as true; "on" and "2" count as false.
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed().toLower();
        return s == "yes" || s == "true" || s == "1";
    }
    if (v.canConvert<int>() && v.typeId() != QMetaType::QString)
        return v.toInt() != 0;
    return false;
}

std::optional<QString> Defaults::string(const QString& key) const
{
    const QVariant v = value(key);
    // A number is not turned into text: a wrong type reads like an absent key.
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

QString KeyCombo::text() const
{
    return QKeySequence(QKeyCombination(modifiers, Qt::Key(key))).toString(QKeySequence::PortableText);
}

std::optional<KeyCombo> KeyCombo::parse(const QString& text)
{
    const QKeySequence sequence = QKeySequence::fromString(text, QKeySequence::PortableText);
    // "Ctrl+K, Ctrl+C" holds two combinations and empty text none, so both are refused before
    // sequence[0] is read.
    if (sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown || sequence[0].key() == 0)
        return std::nullopt;
    return KeyCombo{int(sequence[0].key()), sequence[0].keyboardModifiers()};
}

} // namespace corvane::platform
