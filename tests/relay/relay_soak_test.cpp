// Ten thousand streamed writes in a row: each one completes, and memory stays flat. Under the
// sanitizers the figure is left to LeakSanitizer, since ASan's quarantine grows on purpose.

#include "FakePlatform.h"
#include "RelayStandIn.h"
#include "support.h"

#include <QEventLoop>
#include <QFile>

#include <gtest/gtest.h>

#include <malloc.h>

using namespace corvane;
using namespace corvane::test;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

namespace {

qint64 residentBytes()
{
    // Freed memory that the allocator keeps in its arenas is not a leak; hand it back first.
    malloc_trim(0);
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * 4096 : 0;
}

} // namespace

TEST(RelaySoak, TenThousandWritesKeepMemoryFlat)
{
    FakePlatform platform;
    RelayStandIn relay;
    // A write that crosses the relay's close of an idle connection fails rather than go out twice.
    // Writes in a row leave a second connection idle now and then, and on a loaded machine it can
    // sit for the stand-in's one second: idle ones stay open longer here.
    relay.setKeepAlive(std::chrono::seconds(5));
    platform.bundle.infoValues.insert("RelayURL", relay.url());
    relay.answer("/v1/write", RelayStandIn::Answer{.contentType = "text/event-stream",
        .steps = {{RelayStandIn::data(R"({"text":"Guten "})")}, {RelayStandIn::data(R"({"text":"Tag"})")},
            {RelayStandIn::data(R"({"done":true})")}}});
    Service service;

    struct Tally {
        qint64 pieces = 0;
        int failures = 0;
        qint64 settled = 0;
    };
    auto tally = std::make_shared<Tally>();
    // One job runs the writes back to back, as a user would, with the event loop running freely.
    auto soak = [](Service* service, RelayStandIn* relay, std::shared_ptr<Tally> tally) -> Task<void> {
        Service::Piece piece = [tally](const QString&) { ++tally->pieces; };
        for (int i = 0; i < 10000; ++i) {
            try {
                co_await service->write("Good day", Service::Action::translate, "de", true, piece);
            } catch (...) {
                ++tally->failures;
            }
            if (i == 999) {
                relay->setRecording(false);
                relay->clearRecords();
                tally->settled = residentBytes();
            }
        }
    };
    QEventLoop loop;
    bool finished = false;
    Job::start(soak(&service, &relay, tally), [&](std::exception_ptr) {
        finished = true;
        loop.quit();
    });
    if (!finished)
        loop.exec();
    ASSERT_TRUE(finished);
    const int failures = tally->failures;
    const qint64 settled = tally->settled;
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(tally->pieces, 20000);
    // Replies are deleted on the event loop; let the last ones go.
    runUntil([] { return false; }, 200);
    const qint64 growth = residentBytes() - settled;
    std::printf("resident growth over 9000 writes: %lld KiB\n", growth / 1024);
    if constexpr (!sanitized) {
        EXPECT_LT(growth, 8 * 1024 * 1024);
    }
}
