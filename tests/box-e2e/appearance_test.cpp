// Dark mode as the desktop portal gives it: the scheme it answers at start, and a change it
// announces while the compose box is open or the tray shows the mark; GNOME's key without a portal.

#include "Session.h"
#include "TrayHost.h"

#include <QImage>

using namespace corvane::test;
using namespace corvane::test::box;

namespace {

// A stand-in desktop portal (portal.py) on the session bus, serving the colour scheme: 0 no
// preference, 1 dark, 2 light.
class Portal {
public:
    explicit Portal(int scheme)
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("/usr/bin/python3"), {here("portal.py"), QString::number(scheme)});
        EXPECT_TRUE(waitFor([&] { return next() == "READY"; }, 15000)) << "the portal did not start";
    }
    ~Portal()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000))
            process_.kill();
        process_.waitForFinished(3000);
        waitFor([] { return !busNameOwned(QStringLiteral("org.freedesktop.portal.Desktop")); }, 5000);
    }
    // Changes the scheme; back once the signal is on the bus.
    void set(int scheme)
    {
        process_.write(QByteArray::number(scheme) + '\n');
        EXPECT_TRUE(waitFor([&] { return next() == "SENT " + QByteArray::number(scheme); }, 10000))
            << "no SettingChanged sent";
    }

private:
    QByteArray next()
    {
        process_.waitForReadyRead(10);
        return process_.canReadLine() ? process_.readLine().trimmed() : QByteArray();
    }
    QProcess process_;
};

enum class Shade { light, dark, unclear };

const char* name(Shade shade)
{
    return shade == Shade::light ? "light" : shade == Shade::dark ? "dark" : "unclear";
}

// Whether most of the box is drawn in the light or in the dark palette (surface, bar and edge).
Shade shade(const QImage& image)
{
    auto near = [](QRgb pixel, std::initializer_list<QRgb> colours) {
        for (QRgb c : colours)
            if (std::abs(qRed(pixel) - qRed(c)) + std::abs(qGreen(pixel) - qGreen(c)) + std::abs(qBlue(pixel) - qBlue(c)) < 24)
                return true;
        return false;
    };
    qint64 light = 0, dark = 0, all = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x, ++all) {
            const QRgb pixel = image.pixel(x, y);
            light += near(pixel, {0xFDFDFC, 0xF1F3EF, 0xD5D9D3});
            dark += near(pixel, {0x16191E, 0x1D2127, 0x2C323B});
        }
    if (all == 0)
        return Shade::unclear;
    if (light * 2 > all)
        return Shade::light;
    if (dark * 2 > all)
        return Shade::dark;
    return Shade::unclear;
}

Shade boxShade()
{
    const QString window = boxWindow();
    if (window.isEmpty())
        return Shade::unclear;
    const QString path = artifacts() + "/appearance-box.png";
    run(QStringLiteral("import"), {"-window", window, path}, 15000);
    return shade(QImage(path));
}

class Appearance : public ::testing::Test {
protected:
    void SetUp() override
    {
        requireDesktop();
        ASSERT_FALSE(busNameOwned(busName)) << "another copy is already running in this session";
        ASSERT_FALSE(busNameOwned(QStringLiteral("org.freedesktop.portal.Desktop"))) << "a portal already runs";
        relay.answer("/v1/status", RelayStandIn::Answer{.status = 200, .body = R"({"id":"A1"})"});
    }
    static bool open()
    {
        xdotool({"mousemove", "900", "500"});
        xdotool({"key", "ctrl+alt+space"});
        return waitFor([] { return !boxWindow().isEmpty(); }, 10000);
    }
    // Polls until the open box shows `wanted`; the last reading otherwise.
    static Shade await(Shade wanted, int ms = 10000)
    {
        Shade seen = Shade::unclear;
        waitFor([&] { return (seen = boxShade()) == wanted; }, ms);
        return seen;
    }
    RelayStandIn relay;
};

} // namespace

// The portal's answer at start decides over GNOME's key; with no preference the key decides.
TEST_F(Appearance, TheSchemeThePortalAnswersAtStart)
{
    struct Case {
        int portal;
        bool gnomeDark;
        Shade expected;
    };
    const Case cases[] = {
        {1, false, Shade::dark},
        {2, true, Shade::light},
        {0, true, Shade::dark},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "portal " << c.portal << ", GNOME key " << (c.gnomeDark ? "dark" : "light"));
        Field field("x");
        Portal portal(c.portal);
        Started app(relay, {{"firstRunSeen", true}}, c.gnomeDark);
        ASSERT_TRUE(open());
        EXPECT_STREQ(name(await(c.expected)), name(c.expected));
        xdotool({"key", "Escape"});
        EXPECT_TRUE(waitFor([] { return boxWindow().isEmpty(); }, 10000));
    }
}

// A change of the scheme recolours the box that is open, there and back, whether the portal was
// there before the application or came later.
TEST_F(Appearance, TheOpenBoxFollowsTheSchemeLive)
{
    for (const bool portalFirst : {true, false}) {
        SCOPED_TRACE(portalFirst ? "portal before the application" : "portal after the application");
        Field field("x");
        std::optional<Portal> portal;
        if (portalFirst)
            portal.emplace(2);
        Started app(relay);
        if (!portalFirst)
            portal.emplace(2);
        ASSERT_TRUE(open());
        const QString window = boxWindow();
        ASSERT_STREQ(name(await(Shade::light)), "light");

        portal->set(1);
        EXPECT_STREQ(name(await(Shade::dark)), "dark") << "the open box did not turn dark";
        EXPECT_EQ(boxWindow(), window) << "the box was not recoloured in place";
        shot(QStringLiteral("appearance-live-dark"));

        portal->set(2);
        EXPECT_STREQ(name(await(Shade::light)), "light") << "the open box did not turn light again";
        xdotool({"key", "Escape"});
        EXPECT_TRUE(waitFor([] { return boxWindow().isEmpty(); }, 10000));
    }
}

// Without a portal GNOME's key decides, and a change of it recolours the open box too.
TEST_F(Appearance, TheOpenBoxFollowsGnomesKeyLive)
{
    Field field("x");
    Started app(relay);
    ASSERT_TRUE(open());
    ASSERT_STREQ(name(await(Shade::light)), "light");
    app.setGnomeDark(true);
    EXPECT_STREQ(name(await(Shade::dark)), "dark") << "the open box did not follow the key";
    app.setGnomeDark(false);
    EXPECT_STREQ(name(await(Shade::light)), "light") << "the open box did not turn light again";
    xdotool({"key", "Escape"});
    EXPECT_TRUE(waitFor([] { return boxWindow().isEmpty(); }, 10000));
}

// Where the panel's colour is unknown (KDE's follows the scheme), the mark is drawn again in the
// new scheme's ink on a change.
TEST_F(Appearance, TheTrayMarkFollowsTheSchemeLive)
{
    TrayHost host(0x808080, std::nullopt);
    Portal portal(2);
    Started app(relay, {{"firstRunSeen", true}}, false, {{"XDG_CURRENT_DESKTOP", "KDE"}});
    ASSERT_TRUE(waitFor([&] { return host.docked(); }, 10000)) << "the icon did not dock";
    const QString image = artifacts() + "/appearance-tray.png";
    struct Step {
        int scheme;
        QColor ink;
    };
    for (const Step& step : {Step{2, QColor(0x1F2328)}, Step{1, QColor(0xE3E7EC)}, Step{2, QColor(0x1F2328)}}) {
        SCOPED_TRACE(testing::Message() << "scheme " << step.scheme);
        portal.set(step.scheme);
        EXPECT_TRUE(waitFor([&] {
            const QImage shot = host.shot(image);
            return !shot.isNull() && inked(shot, step.ink) > 20;
        }, 10000)) << "the mark is not drawn in " << step.ink.name().toStdString();
    }
}
