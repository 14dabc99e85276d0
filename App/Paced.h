#pragma once

// Paces the notifications of a value that changes faster than a view can follow, such as an
// answer growing by one character at a time: the first change after a quiet spell is told at
// once, later ones at most once per frame, each telling all the changes since the last. A frame
// lasts at least as long as the observers took over the last notification, so that following the
// value never takes more than about half of the time.

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

namespace corvane {

class Paced {
public:
    // `notify` notifies the observers of the value.
    explicit Paced(std::function<void()> notify);

    // The value changed.
    void changed();
    // Tells a change not yet told now.
    void flush();
    // Forgets a change not yet told: the value was told since by other means.
    void drop();

    // The shortest time between two notifications.
    static constexpr int frame = 16;

private:
    void tell();

    std::function<void()> tell_;
    QTimer timer_;
    // The frame after a notification has not passed yet.
    bool waiting_ = false;
    bool pending_ = false;
};

} // namespace corvane
