#pragma once

#include "Platform/Workspace.h"

#include <QRect>

typedef struct _XDisplay Display;

namespace corvane::platform {

class LinuxWorkspace final : public Workspace {
    Q_OBJECT
public:
    LinuxWorkspace();
    ~LinuxWorkspace() override;

    std::optional<Application> front() override;
    void activate() override;
    bool open(const QUrl& address) override;
    QList<Screen> screens() override;
    QPointF mouseLocation() override;
    bool reduceMotion() override;
    quint64 focusedWindow() override;
    void focus(quint64 window) override;
    QPointF native(const QPointF& point) override;
    bool darkAppearance() override;

    // X coordinates (y down) to desktop coordinates (y up from the first screen's bottom edge).
    static QRectF flip(const QRect& rect, int originBottom);

private:
    struct Monitor {
        QRect frame;
        bool primary = false;
    };
    QList<Monitor> monitors();
    QList<QRect> workAreas(int count);
    int originBottom(const QList<Monitor>& monitors) const;

    Display* display_ = nullptr;
    // The desktop interface settings, when their schema is installed (GSettings*).
    void* interface_ = nullptr;
    bool hasColorScheme_ = false;
    bool hasAnimations_ = false;
};

} // namespace corvane::platform
