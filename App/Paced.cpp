/*
 * Starts a one-shot timer after each notification; changes arriving before it expires collapse
 * into one flag, told on expiry or by a flush.
 */
#include "Paced.h"

#include <algorithm>

namespace corvane {

Paced::Paced(std::function<void()> notify) : tell_(std::move(notify))
{
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        waiting_ = false;
        if (pending_)
            tell();
    });
}

void Paced::changed()
{
    if (waiting_)
        pending_ = true;
    else
        tell();
}

void Paced::flush()
{
    if (pending_)
        tell();
}

void Paced::drop()
{
    pending_ = false;
}

void Paced::tell()
{
    pending_ = false;
    QElapsedTimer took;
    took.start();
    tell_();
    // Observers that took 40 ms get a 40 ms pause, quick ones the 16 ms minimum.
    timer_.start(std::max<qint64>(frame, took.elapsed()));
    waiting_ = true;
}

} // namespace corvane
