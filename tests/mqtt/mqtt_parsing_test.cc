// What the bridge reads from outside: the broker URL with its password
// sources, and the payloads of the set topics.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cli/mqtt/broker_settings.h"
#include "cli/mqtt/set_topics.h"
#include "tests/support/child_process.h"

namespace velmocair::mqtt {
namespace {

struct UrlCase {
  const char* url;
  const char* host;
  int port;
  bool tls;
  const char* base;
  const char* prefix;
  int keepalive;
  const char* user;
};

TEST(MqttBrokerUrl, AcceptedUrlsGiveTheirSettingsWithDefaultsForTheRest) {
  // clang-format off
  const UrlCase cases[] = {
      {"mqtt://broker",                      "broker",   1883, false, "velmocair", "homeassistant", 30, ""},
      {"mqtts://broker.lan",                 "broker.lan", 8883, true, "velmocair", "homeassistant", 30, ""},
      {"mqtt://10.0.0.5:1884/site/a",        "10.0.0.5", 1884, false, "site/a",    "homeassistant", 30, ""},
      {"mqtt://[::1]:1999",                  "::1",      1999, false, "velmocair", "homeassistant", 30, ""},
      {"mqtt://ops%40site@b?keepalive=5&discovery_prefix=ha", "b", 1883, false, "velmocair", "ha", 5, "ops@site"},
      {"mqtts://u@b:9/x?ca=/etc/ca.pem&password_file=/etc/p", "b", 9, true, "x", "homeassistant", 30, "u"},
  };
  // clang-format on
  for (const UrlCase& row : cases) {
    SCOPED_TRACE(row.url);
    const BrokerSettings settings = parse_broker_url(row.url, "--mqtt");
    EXPECT_EQ(settings.host, row.host);
    EXPECT_EQ(settings.port, row.port);
    EXPECT_EQ(settings.tls, row.tls);
    EXPECT_EQ(settings.base_topic, row.base);
    EXPECT_EQ(settings.discovery_prefix, row.prefix);
    EXPECT_EQ(settings.keepalive_seconds, row.keepalive);
    EXPECT_EQ(settings.user, row.user);
  }
}

TEST(MqttBrokerUrl, RefusedUrlsSayWhyInOneLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://broker",                                   "no broker URL"                                     },
      {"mqtt://",                                         "host name is missing"                              },
      {"mqtt://user:secret@broker",                       "password in the URL would show in the process list"},
      {"mqtt://broker:0",                                 "the port must be a whole number 1..65535"          },
      {"mqtt://broker:99999",                             "the port must be a whole number 1..65535"          },
      {"mqtt://broker?keepalive=7200",                    "keepalive must be a whole number 5..3600"          },
      {"mqtt://broker?keepalive=2",                       "keepalive must be a whole number 5..3600"          },
      {"mqtt://broker/a/+/b",                             "base topic"                                        },
      {"mqtt://broker/a//b",                              "base topic"                                        },
      {"mqtt://broker?discovery_prefix=ha/#",             "discovery_prefix"                                  },
      {"mqtt://broker?ca=/etc/ca.pem",                    "TLS setting: use mqtts://"                         },
      {"mqtts://broker?cert=/c",                          "needs both cert= and key="                         },
      {"mqtt://broker?password_file=/p",                  "a password needs a user name"                      },
      {"mqtt://u@broker?password_file=/p&password_env=P", "not both"                                          },
      {"mqtt://broker?colour=red",                        "unknown key \"colour\""                            },
      {"mqtt://broker?client_id=",                        "needs a value"                                     },
      {"mqtt://a%2@b",                                    "two hexadecimal digits"                            },
  };
  for (const auto& [url, why] : cases) {
    SCOPED_TRACE(url);
    try {
      parse_broker_url(url, "--mqtt");
      ADD_FAILURE() << "accepted";
    } catch (const BrokerSettingsError& error) {
      const std::string text = error.what();
      EXPECT_EQ(text.rfind("--mqtt: ", 0), 0U) << text;
      EXPECT_NE(text.find(why), std::string::npos) << text;
      EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    }
  }
}

TEST(MqttBrokerUrl, PasswordComesFromItsFileOrVariableAndNeverUnread) {
  const testing::ScratchFolder folder;
  testing::write_file(folder.path("pass"), "s3cret\r\nsecond line\n");
  BrokerSettings settings =
      parse_broker_url("mqtt://u@b?password_file=" + folder.path("pass"), "--mqtt");
  const auto no_environment = [](const char*) -> const char* { return nullptr; };
  EXPECT_EQ(read_password(settings, no_environment, "--mqtt"), "s3cret");

  settings.password_file = folder.path("missing");
  EXPECT_THROW(read_password(settings, no_environment, "--mqtt"), BrokerSettingsError);

  settings = parse_broker_url("mqtt://u@b?password_env=MQTT_PASS", "--mqtt");
  EXPECT_THROW(read_password(settings, no_environment, "--mqtt"), BrokerSettingsError);
  EXPECT_EQ(read_password(
                settings,
                [](const char* name) -> const char* {
                  return std::string(name) == "MQTT_PASS" ? "from-env" : nullptr;
                },
                "--mqtt"),
            "from-env");
}

struct PayloadCase {
  const char* word;
  const char* payload;
  int command;  // 0: refused
  int value;    // -1: none
  const char* refusal;
};

TEST(MqttSetPayload, ParsedIntoCommandsOrRefusedWithTheReason) {
  const int most_temperature = kMaxRegisterValue / kTenthsPerUnit;
  const std::string temperature_range = "outside 0.." + std::to_string(most_temperature);
  // clang-format off
  const PayloadCase cases[] = {
      {"power",       "ON",        100, -1, ""},
      {"power",       "off",       102, -1, ""},
      {"power",       " auto\n",   100, -1, ""},
      {"power",       "Stop",      102, -1, ""},
      {"power",       "1",         0,   -1, "not ON, OFF"},
      {"power",       "",          0,   -1, "not ON, OFF"},
      {"temperature", "24",        106, 24, ""},
      {"temperature", "24.0",      106, 24, ""},
      {"temperature", "+0",        106, 0,  ""},
      {"temperature", " 23.000 ",  106, 23, ""},
      {"humidity",    "100",       110, 100, ""},
      {"humidity",    "45.00",     110, 45, ""},
      {"temperature", "23.5",      0,   -1, "not a whole number"},
      {"temperature", "-1",        0,   -1, "outside 0.."},
      {"temperature", "-0",        106, 0,  ""},
      {"humidity",    "101",       0,   -1, "outside 0..100"},
      {"temperature", "6554",      0,   -1, temperature_range.c_str()},
      {"temperature", "99999999999999999999", 0, -1, "outside 0.."},
      {"temperature", "2e1",       0,   -1, "not a number"},
      {"temperature", "24.",       106, 24, ""},
      {"temperature", ".5",        0,   -1, "not a number"},
      {"temperature", "24.0x",     0,   -1, "not a number"},
      {"temperature", "",          0,   -1, "empty"},
      {"temperature", "{\"value\":24}", 0, -1, "not a number"},
      {"humidity",    "0123456789012345678901234567890123", 0, -1, "longer than 32 bytes"},
  };
  // clang-format on
  for (const PayloadCase& row : cases) {
    SCOPED_TRACE(std::string(row.word) + " \"" + row.payload + "\"");
    const SetTopic* topic = find_set_topic(row.word);
    ASSERT_NE(topic, nullptr);
    const SetParse parsed = parse_set_payload(*topic, row.payload);
    if (row.command == 0) {
      EXPECT_FALSE(parsed.request);
      EXPECT_NE(parsed.refusal.find(row.refusal), std::string::npos) << parsed.refusal;
      continue;
    }
    ASSERT_TRUE(parsed.request) << parsed.refusal;
    EXPECT_EQ(parsed.request->command, row.command);
    EXPECT_EQ(parsed.request->value.value_or(-1), row.value);
  }
  EXPECT_EQ(find_set_topic("fan"), nullptr);
}

}  // namespace
}  // namespace velmocair::mqtt
