#pragma once
#include "Task.h"
#include <QObject>
namespace corvane {
class Service : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool needsUpdate READ needsUpdate NOTIFY needsUpdateChanged)
public:
    explicit Service(QObject* parent = nullptr) : QObject(parent) {}
    bool needsUpdate() const { return needsUpdate_; }
    Task<void> refresh() { co_return; }
signals:
    void needsUpdateChanged();
private:
    bool needsUpdate_ = false;
};
}
