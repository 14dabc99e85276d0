#pragma once

// The shared look of every window: monospaced fonts, the light and dark palette, the row tones
// and the menu-bar mark. One object, shared with QML as the singleton `Look`.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QObject>
#include <QString>

namespace corvane {

// The colours of one kind of row.
struct Tone {
    Q_GADGET
    Q_PROPERTY(QColor row MEMBER row CONSTANT)
    Q_PROPERTY(QColor gutter MEMBER gutter CONSTANT)
    Q_PROPERTY(QColor mark MEMBER mark CONSTANT)
public:
    QColor row;
    QColor gutter;
    QColor mark;
    bool operator==(const Tone&) const = default;
};

class Look : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(QFont text READ text CONSTANT)
    Q_PROPERTY(QFont answer READ answer CONSTANT)
    Q_PROPERTY(QFont small READ small CONSTANT)
    Q_PROPERTY(QFont key READ key CONSTANT)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor ink READ ink NOTIFY changed)
    Q_PROPERTY(QColor dim READ dim NOTIFY changed)
    Q_PROPERTY(QColor edge READ edge NOTIFY changed)
    Q_PROPERTY(QColor bar READ bar NOTIFY changed)
    Q_PROPERTY(corvane::Tone removed READ removed NOTIFY changed)
    Q_PROPERTY(corvane::Tone added READ added NOTIFY changed)
    Q_PROPERTY(corvane::Tone hunk READ hunk NOTIFY changed)
    Q_PROPERTY(corvane::Tone plain READ plain NOTIFY changed)
    Q_PROPERTY(QString markSource READ markSource CONSTANT)
    Q_PROPERTY(QString markName READ markName CONSTANT)

public:
    // A colour given as a light and a dark 0xRRGGBB value.
    struct Pair {
        quint32 light;
        quint32 dark;
    };
    static QColor resolve(Pair pair, bool dark);

    static Look& shared();

    bool dark() const { return dark_; }
    // Follows the desktop's colour scheme from now on; tests set it directly.
    void setDark(bool dark);

    static QFont text();
    static QFont answer();
    static QFont small();
    static QFont key();

    QColor surface() const;
    QColor ink() const;
    QColor dim() const;
    QColor edge() const;
    QColor bar() const;
    Tone removed() const;
    Tone added() const;
    Tone hunk() const;
    Tone plain() const;

    // The menu-bar mark: the bundle's image drawn as a template (a mask the desktop tints);
    // an empty icon when there is none.
    static QIcon mark();
    // The mark's accessible description: the bundle name when there is one.
    static QString markDescription();
    QString markName() const { return markDescription(); }
    QString markSource() const;

signals:
    void changed();

private:
    Look();
    Tone tone(Pair row, Pair gutter, Pair mark) const;
    bool dark_ = false;
};

} // namespace corvane
