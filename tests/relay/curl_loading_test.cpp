// libcurl is opened on the first request, not at start; a libcurl that cannot be used fails the
// request as unreachable instead of ending the application. Run twice by ctest: once as it is,
// once with a stand-in library of the same name first on the search path.

#include "FakePlatform.h"
#include "RelayStandIn.h"
#include "support.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
using Failure = Service::Failure;
using Answer = RelayStandIn::Answer;

namespace {

bool curlMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libcurl.so");
}

class CurlLoading : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform.bundle.infoValues.insert("RelayURL", relay.url());
        relay.answer("/v1/status", Answer{.status = 200, .body = R"({"id":"acct-1"})"});
        Answer stream;
        stream.contentType = "text/event-stream";
        stream.steps = {{RelayStandIn::data(R"({"text":"Hi"})")}, {RelayStandIn::data(R"({"done":true})")}};
        relay.answer("/v1/write", stream);
    }
    Outcome write()
    {
        return finish(service.write("Hallo", Service::Action::translate, "en", false, [](const QString&) {}));
    }

    FakePlatform platform;
    RelayStandIn relay;
    Service service;
};

TEST_F(CurlLoading, MappedFromTheFirstRequestOn)
{
    EXPECT_FALSE(curlMapped());
    ASSERT_TRUE(finish(service.refresh()).finished);
    ASSERT_TRUE(service.status());
    EXPECT_EQ(service.status()->id, "acct-1");
    EXPECT_TRUE(curlMapped());
    const Outcome written = write();
    ASSERT_TRUE(written.finished);
    EXPECT_FALSE(written.error);
}

TEST_F(CurlLoading, UnusableLibraryFailsEveryRequestAsUnreachable)
{
    // Twice: the second request must not take a half-opened library for a working one.
    for (int i = 0; i < 2; ++i) {
        const Outcome written = write();
        ASSERT_TRUE(written.finished);
        EXPECT_EQ(written.failure(), Failure::unreachable()) << "request " << i;
        ASSERT_TRUE(finish(service.refresh()).finished);
        EXPECT_FALSE(service.status());
    }
    EXPECT_TRUE(relay.requests().empty());
}

} // namespace
