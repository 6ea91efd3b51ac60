// velmocair-host's options parsed in-process: every bad option refused with
// one line (the program prints it after "velmocair-host: " and exits with
// status 2, as cli_options_test checks for a few), and --help for every mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/modes/mode_table.h"
#include "cli/options/exit_status.h"
#include "cli/options/options.h"

namespace velmocair::cli {
namespace {

std::string shown(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) {
    text += (text.empty() ? "" : " ") + argument;
  }
  return text;
}

struct BadCommandLine {
  std::vector<std::string> arguments;
  const char* says;  // part of the one line on standard error
};

TEST(OptionParsing, RefusesBadOptionsWithOneLine) {
  // clang-format off
  const BadCommandLine cases[] = {
      {{"--bogus"},                                   "unknown option --bogus"},
      {{"--cycles"},                                  "--cycles needs a value"},
      {{"--cycles", "many"},                          "--cycles: expected a whole number"},
      {{"--cycles=many"},                             "--cycles: expected a whole number"},
      {{"--cycles="},                                 "--cycles: expected a whole number 0..1000000, got ''"},
      {{"--status=yes"},                              "--status takes no value"},
      {{"--bogus=1"},                                 "unknown option --bogus"},
      {{"--cycles", "0"},                             "at least 1 cycle"},
      {{"--interval", "-1"},                          "--interval: expected a number of seconds 0..86400"},
      {{"--interval", "1e300"},                       "--interval: expected a number of seconds"},
      {{"--interval", "nan"},                         "--interval: expected a number of seconds"},
      {{"--timeout-ms", "0"},                         "--timeout-ms: expected a whole number 1..60000"},
      {{"--tcp", "localhost"},                        "--tcp: expected HOST:PORT"},
      {{"--tcp", "localhost:70000"},                  "--tcp: expected a whole number 1..65535"},
      {{"--tcp", "a:1", "--rtu", "/dev/ttyS0"},       "either --tcp or --rtu"},
      {{"--unit-id", "3"},                            "--unit-id needs --tcp or --rtu"},
      {{"--tcp", "a:1", "--unit-id", "256"},          "--unit-id: expected a whole number 0..255"},
      {{"--rtu", "/dev/ttyS0", "--unit-id", "255"},   "--unit-id: expected a whole number 1..247 on a serial line"},
      {{"--tcp", "a:1", "--retries", "11"},           "--retries: expected a whole number 0..10"},
      {{"--tcp", "a:1", "--baud", "9600"},            "need --rtu"},
      {{"--rtu", "/dev/ttyS0", "--parity", "mark"},   "--parity: expected none, even or odd"},
      {{"--rtu", "/dev/ttyS0", "--data-bits", "9"},   "--data-bits: expected a whole number 5..8"},
      {{"--rtu", "/dev/ttyS0", "--baud", "12345"},    "--baud: expected a baud rate the serial line can be set to (110, 300, 600,"},
      {{"--rtu", "/dev/ttyS0", "--baud", "0"},        "--baud: expected a baud rate"},
      {{"--data-id", "-4"},                           "--data-id: expected a data id"},
      {{"--status", "--view"},                        "either --status or --view"},
      {{"--unit", "a"},                               "unknown option --unit"},
      {{"--json"},                                    "unknown option --json"},
      {{"stray"},                                     "unexpected argument 'stray'"},
      {{"command"},                                   "command: give start, stop"},
      {{"command", "fly"},                            "unknown action 'fly'"},
      {{"command", "temperature"},                    "give the set-point VALUE"},
      {{"command", "temperature", "6554"},            "temperature: expected a whole number 0..6553"},
      {{"command", "start", "5"},                     "unexpected argument '5'"},
      {{"command", "stop", "--unit", "a"},            "--unit needs --site"},
      {{"decode"},                                    "decode: give either FILE or --history FILE"},
      {{"decode", "a.bin", "--history", "h.sqlite"},  "decode: give either FILE or --history FILE"},
      {{"decode", "a.bin", "--cycles", "2"},          "unknown option --cycles"},
      {{"--history-keep", "30"},                      "--history-keep: expected a whole number and s, m, h, d or w"},
      {{"--history-keep", "30s"},                     "from 1m to 3650d, got '30s'"},
      {{"--history-keep", "3651d"},                   "--history-keep: expected"},
      {{"--history-max-size", "500"},                 "--history-max-size: expected a size such as 500MB"},
      {{"--history-max-size", "0.5MB"},               "at least 1MB, got '0.5MB'"},
      {{"--history-max-size", "2XB"},                 "--history-max-size: expected a size"},
      {{"--history-keep", "30d"},                     "--history-keep: give the history file with --history FILE"},
      {{"--history-max-size", "1GB"},                 "--history-max-size: give the history file with --history FILE"},
      {{"history"},                                   "history: give export, alarms or plot"},
      {{"history", "export", "--from", "2024-02-30"}, "--from: expected a local time"},
      {{"history", "alarms", "--format", "csv"},      "unknown option --format"},
      {{"history", "export", "--tcp", "a:1"},         "unknown option --tcp"},
      {{"--tcp", "a:1", "--rs485"},                   "--rs485 needs --rtu"},
      {{"--rtu", "/dev/ttyS0", "--rts", "down"},      "--rts and --rts-delay-us need --rs485"},
      {{"--rtu", "/dev/ttyS0", "--rs485", "--rts", "high"}, "--rts: expected up or down"},
      {{"--rtu", "/dev/ttyS0", "--rs485", "--rts-delay-us", "-5"}, "--rts-delay-us: expected a whole number 0..1000000"},
      {{"--mqtt", "mqtt://u:secret@broker"},          "--mqtt: a password in the URL would show in the process list"},
      {{"scan"},                                      "scan: give --rtu DEVICE or --tcp HOST:PORT"},
      {{"scan", "--rtu", "/dev/ttyS0", "--baud", "9600,12345"}, "--baud: expected a baud rate the serial line can be set to"},
      {{"scan", "--rtu", "/dev/ttyS0", "--baud", "9600,"},      "--baud: expected a list such as A,B,C without empty items"},
      {{"scan", "--rtu", "/dev/ttyS0", "--baud", "9600,9600"},  "--baud: '9600' given twice"},
      {{"scan", "--rtu", "/dev/ttyS0", "--parity", "none,mark"}, "--parity: expected none, even or odd, got 'mark'"},
      {{"scan", "--tcp", "a:1", "--baud", "9600"},    "need --rtu"},
      {{"scan", "--tcp", "a:1", "--unit-ids", "300-1"}, "--unit-ids: expected unit addresses such as 1,5,9-12 within 1..247, got '300-1'"},
      {{"scan", "--tcp", "a:1", "--unit-ids", "9-3"}, "--unit-ids: the range 9-3 runs backwards"},
      {{"scan", "--tcp", "a:1", "--unit-ids", "0-5"}, "--unit-ids: 0 is the broadcast address, never probed"},
      {{"scan", "--tcp", "a:1", "--cycles", "2"},     "unknown option --cycles"},
      {{"scan", "--tcp", "a:1", "--unit-ids", "1,5-7,6"}, "--unit-ids: unit address 6 is given twice"},
  };
  // clang-format on
  for (const BadCommandLine& test : cases) {
    try {
      parse_options(test.arguments, kModes);
      ADD_FAILURE() << shown(test.arguments) << ": accepted";
    } catch (const UsageError& error) {
      const std::string line = error.what();
      EXPECT_EQ(line.find('\n'), std::string::npos) << shown(test.arguments) << ": " << line;
      EXPECT_NE(line.find(test.says), std::string::npos)
          << shown(test.arguments) << ": \"" << line << "\" lacks \"" << test.says << "\"";
    }
  }
}

struct HelpCase {
  std::vector<std::string> arguments;
  std::vector<const char*> mentions;
  std::vector<const char*> absent;  // texts that would describe another mode
};

TEST(OptionParsing, ShowsHelpForEveryMode) {
  // clang-format off
  const HelpCase cases[] = {
      {{"--help"},            {"usage: velmocair-host", "--tcp HOST:PORT", "--rtu DEVICE", "--cycles N", "--status", "--trace FILE", "exit status", "--version", VELMOCAIR_VERSION}, {}},
      {{"-h"},                {"usage: velmocair-host", "--tcp HOST:PORT", "exit status"},                                                    {}},
      {{"command", "--help"}, {"command start|stop", "--json", "--unit NAME", "confirmed"},                                                  {}},
      {{"command", "-h"},     {"command start|stop", "--json"},                                                                              {}},
      {{"decode", "--help"},  {"decode FILE", "--history FILE", "LoadFromCache", "(default: of any unit)"},                                  {"after each completed cycle", "(default 1)"}},
      {{"decode", "-h"},      {"decode FILE", "--history FILE"},                                                                             {}},
      {{"history", "--help"}, {"history export", "history alarms", "history plot", "without changing it"},                                    {}},
      {{"history", "export", "--help"}, {"--format csv|jsonl|jsonl-compact", "--bom", "--utc", "--from TIME", "RFC 4180", "the rows of this unit"},                 {"--values"}},
      {{"history", "alarms", "-h"},     {"--from TIME", "--to TIME", "alarm events", "--output FILE"},                                        {"--format", "--bom"}},
      {{"history", "plot", "--help"},   {"--values KEY,...", "FILE.svg or FILE.png", "gnuplot"},                                              {"--bom"}},
      {{"--help"},            {"--history-keep DURATION", "--history-max-size SIZE", "--stats", "--rs485", "scan --rtu DEVICE"},            {}},
      {{"scan", "--help"},    {"scan --rtu DEVICE | --tcp HOST:PORT", "--baud LIST", "--parity LIST", "--unit-ids LIST", "--first", "--json", "broadcast", "exit status: 0 a unit answered"}, {"--cycles", "--baud N", "--stats"}},
  };
  // clang-format on
  for (const HelpCase& test : cases) {
    const HostOptions options = parse_options(test.arguments, kModes);
    ASSERT_TRUE(options.help) << shown(test.arguments);
    const std::string text = help_text(kModes, options.mode);
    for (const char* mention : test.mentions) {
      EXPECT_NE(text.find(mention), std::string::npos)
          << shown(test.arguments) << " lacks " << mention;
    }
    for (const char* other : test.absent) {
      EXPECT_EQ(text.find(other), std::string::npos)
          << shown(test.arguments) << " says " << other << ":\n"
          << text;
    }
  }
}

}  // namespace
}  // namespace velmocair::cli
