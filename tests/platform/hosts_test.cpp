// Which addresses are the relay's: the base the station addresses are built from.
#include "platform/Hosts.h"

#include <gtest/gtest.h>

using namespace tunivox;

namespace {

struct RelayCase {
    const char* name;
    const char* relay; // TUNIVOX_RELAY
    const char* address;
    bool onRelay;
};

class RelayAddressTest : public ::testing::TestWithParam<RelayCase> {};

TEST_P(RelayAddressTest, OnTheRelayByItsBase) {
    const RelayCase& c = GetParam();
    const QByteArray kept = qgetenv("TUNIVOX_RELAY");
    qputenv("TUNIVOX_RELAY", c.relay);
    EXPECT_EQ(isRelayAddress(QString::fromUtf8(c.address)), c.onRelay);
    qputenv("TUNIVOX_RELAY", kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelayAddressTest,
    ::testing::Values(
        RelayCase{"station", "http://127.0.0.1:8000", "http://127.0.0.1:8000/listen/kelvora17", true},
        RelayCase{"caseAndBlanks", "http://Relay.Example:8000/", " HTTP://relay.example:8000/listen/x ",
                  true},
        RelayCase{"defaultPortSpelledOut", "http://relay.example", "http://relay.example:80/listen/1", true},
        RelayCase{"otherPort", "http://127.0.0.1:8000", "http://127.0.0.1:8001/listen/kelvora17", false},
        RelayCase{"otherHost", "http://127.0.0.1:8000", "http://127.0.0.2:8000/listen/kelvora17", false},
        RelayCase{"hostThatOnlyBeginsAlike", "http://relay.example", "http://relay.example.net/listen/1",
                  false},
        RelayCase{"otherScheme", "http://relay.example", "https://relay.example/listen/1", false},
        RelayCase{"underTheBasePath", "http://relay.example/radio", "http://relay.example/radio/listen/1",
                  true},
        RelayCase{"besideTheBasePath", "http://relay.example/radio", "http://relay.example/radiox/1", false},
        RelayCase{"empty", "http://127.0.0.1:8000", "", false},
        RelayCase{"notAnAddress", "http://127.0.0.1:8000", "listen/kelvora17", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
