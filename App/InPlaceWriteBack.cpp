#include "InPlace.h"

#include "Box.h"
#include "Paste.h"

namespace corvane {

// Until the answer can be written in place, it is left on the pasteboard for the user to paste.
void InPlace::replace(const QString& text, Service::Action action, const Place& place, qint64 front,
    qint64 keyboard, bool released)
{
    Q_UNUSED(place);
    Q_UNUSED(front);
    Q_UNUSED(keyboard);
    Q_UNUSED(released);
    if (busy())
        return;
    action_ = action;
    box_.setLastAnswer(text);
    Paste::put(text);
}

QString InPlace::named(const char* key) const
{
    const QString base = QString::fromLatin1(key);
    return qtTrId((action_ == Service::Action::improve ? base + QStringLiteral(".prompt") : base).toUtf8().constData());
}

Task<void> InPlace::paste(QString text, Place place, qint64 front, qint64 keyboard)
{
    Q_UNUSED(text);
    Q_UNUSED(place);
    Q_UNUSED(front);
    Q_UNUSED(keyboard);
    co_return;
}

Task<void> InPlace::typed(QString text, Element element, QStringList rows, qint64 front)
{
    Q_UNUSED(text);
    Q_UNUSED(element);
    Q_UNUSED(rows);
    Q_UNUSED(front);
    co_return;
}

// No draft can come from the terminal yet.
Task<void> InPlace::fromTerminal(Target target)
{
    Q_UNUSED(target);
    say("terminal.unavailable");
    co_return;
}

} // namespace corvane
