/*
 * Holds the palette and the fonts, and resolves each colour for the light or dark state in force
 * when it is asked for. That state comes from the workspace and passes through setDark, whose
 * signal makes QML read the colours again; the fonts and the mark do not depend on it.
 */
#include "Look.h"

#include "App.h"
#include "Platform/Bundle.h"
#include "Platform/Workspace.h"

#include <QFile>
#include <QFontDatabase>

namespace corvane {

namespace {

constexpr Look::Pair surfaceColor{0xFDFDFC, 0x16191E};
constexpr Look::Pair inkColor{0x1F2328, 0xE3E7EC};
constexpr Look::Pair dimColor{0x5F6980, 0x8B949E};
constexpr Look::Pair edgeColor{0xD5D9D3, 0x2C323B};
constexpr Look::Pair barColor{0xF1F3EF, 0x1D2127};

QFont mono(int size, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    // The sizes are points of a 72-dpi screen, as logical pixels here.
    font.setPixelSize(size);
    font.setWeight(weight);
    return font;
}

} // namespace

QColor Look::resolve(Pair pair, bool dark)
{
    const quint32 v = dark ? pair.dark : pair.light;
    // Red is the highest of the three bytes and blue the lowest: 0x16191E gives 22, 25, 30.
    return QColor::fromRgb(int((v >> 16) & 0xff), int((v >> 8) & 0xff), int(v & 0xff));
}

Look& Look::shared()
{
    // Never deleted. The workspace has to be installed before the first call, since the
    // constructor looks for it only once; without it the look stays light until setDark is called.
    static Look* look = new Look;
    return *look;
}

Look::Look()
{
    if (platform::Workspace::installed()) {
        auto& workspace = platform::Workspace::current();
        dark_ = workspace.darkAppearance();
        connect(&workspace, &platform::Workspace::appearanceChanged, this,
            [this] { setDark(platform::Workspace::current().darkAppearance()); });
    }
}

void Look::setDark(bool dark)
{
    if (dark_ == dark)
        return;
    dark_ = dark;
    emit changed();
}

QFont Look::text()
{
    // Built at the first call and kept, as in the three below, so a later change of the system's
    // fixed font is not picked up.
    static const QFont font = mono(13, QFont::Normal);
    return font;
}

QFont Look::answer()
{
    static const QFont font = mono(13, QFont::DemiBold);
    return font;
}

QFont Look::small()
{
    static const QFont font = mono(11, QFont::Normal);
    return font;
}

QFont Look::key()
{
    static const QFont font = mono(11, QFont::DemiBold);
    return font;
}

QColor Look::surface() const { return resolve(surfaceColor, dark_); }
QColor Look::ink() const { return resolve(inkColor, dark_); }
QColor Look::dim() const { return resolve(dimColor, dark_); }
QColor Look::edge() const { return resolve(edgeColor, dark_); }
QColor Look::bar() const { return resolve(barColor, dark_); }

Tone Look::tone(Pair row, Pair gutter, Pair mark) const
{
    // The result is a copy for the present scheme: one kept across a change has to be asked for
    // again.
    return Tone{resolve(row, dark_), resolve(gutter, dark_), resolve(mark, dark_)};
}

Tone Look::removed() const { return tone({0xFFE7E4, 0x3D1D20}, {0xFFCDC8, 0x5A2529}, {0xB3261E, 0xFF9A93}); }
Tone Look::added() const { return tone({0xDCF7E3, 0x16361F}, {0xB4ECC2, 0x1E4D2B}, {0x156C33, 0x7EE69A}); }
Tone Look::hunk() const { return tone({0xDFF1FF, 0x16283D}, {0xB9DCFF, 0x1F3A5A}, {0x0B57B0, 0x8CC4FF}); }
// Built from the palette itself, not from pairs of its own.
Tone Look::plain() const { return Tone{surface(), surface(), dim()}; }

QString Look::markSource() const
{
    const QString path = platform::Bundle::installed()
        ? platform::Bundle::current().resourcesPath() + QStringLiteral("/MenuMark.svg")
        : QString();
    // No bundle and no file both give an empty path, which mark() turns into an empty icon.
    return !path.isEmpty() && QFile::exists(path) ? path : QString();
}

QIcon Look::mark()
{
    const QString path = shared().markSource();
    if (path.isEmpty())
        return QIcon();
    QIcon icon(path);
    icon.setIsMask(true);
    return icon;
}

QString Look::markDescription()
{
    return appName();
}

} // namespace corvane
