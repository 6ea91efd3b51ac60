// velmocair-host's command line: --help for every mode, and every bad option,
// site file or unit configuration refused with one line and exit status 2.
#include <gtest/gtest.h>
#include <json/writer.h>

#include "tests/command_line_host/host_run.h"

namespace velmocair::testing {
namespace {

constexpr int kUsage = 2;

struct BadCommandLine {
  std::vector<std::string> arguments;
  const char* says;  // part of the one line on standard error
};

TEST(HostCommandLine, RefusesBadOptionsWithOneLineAndStatus2) {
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
      {{"--tcp", "a:1", "--unit-id", "248"},          "--unit-id: expected a whole number 1..247"},
      {{"--tcp", "a:1", "--baud", "9600"},            "need --rtu"},
      {{"--rtu", "/dev/ttyS0", "--parity", "mark"},   "--parity: expected none, even or odd"},
      {{"--rtu", "/dev/ttyS0", "--data-bits", "9"},   "--data-bits: expected a whole number 5..8"},
      {{"--rtu", "/dev/ttyS0", "--baud", "12345"},    "--baud: expected a baud rate the serial line can be set to (110, 300, 600,"},
      {{"--rtu", "/dev/ttyS0", "--baud", "0"},        "--baud: expected a baud rate"},
      {{"--data-id", "-4"},                           "--data-id: expected a data id"},
      {{"--status", "--view"},                        "either --status or --view"},
      {{"--site", "/nonexistent/site.json"},          "cannot read the site file: No such file or directory"},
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
      {{"history"},                                   "history: give export, alarms or plot"},
      {{"history", "export", "--from", "2024-02-30"}, "--from: expected a local time"},
      {{"history", "alarms", "--format", "csv"},      "unknown option --format"},
      {{"history", "export", "--tcp", "a:1"},         "unknown option --tcp"},
      {{"--rtu", "/dev/null", "--cycles", "1"},       "cannot open rtu /dev/null: not a serial port"},
      {{"--tcp", "a:1", "--rs485"},                   "--rs485 needs --rtu"},
      {{"--rtu", "/dev/ttyS0", "--rts", "down"},      "--rts and --rts-delay-us need --rs485"},
      {{"--rtu", "/dev/ttyS0", "--rs485", "--rts", "high"}, "--rts: expected up or down"},
      {{"--rtu", "/dev/ttyS0", "--rs485", "--rts-delay-us", "-5"}, "--rts-delay-us: expected a whole number 0..1000000"},
      {{"--mqtt", "mqtt://u:secret@broker"},          "--mqtt: a password in the URL would show in the process list"},
      {{"--tcp", "a:1", "--mqtt-read-only"},          "--mqtt-read-only: give the broker with --mqtt URL"},
      {{"--tcp", "a:1", "--mqtt", "mqtt://u@b?password_env=VELMOCAIR_UNSET"}, "the environment variable VELMOCAIR_UNSET (password_env) is not set"},
      {{"scan"},                                      "scan: give --rtu DEVICE or --tcp HOST:PORT"},
      {{"scan", "--rtu", "/dev/ttyS0", "--baud", "9600,12345"}, "--baud: expected a baud rate the serial line can be set to"},
      {{"scan", "--rtu", "/dev/ttyS0", "--baud", "9600,"},      "--baud: expected a list such as A,B,C without empty items"},
      {{"scan", "--rtu", "/dev/ttyS0", "--baud", "9600,9600"},  "--baud: '9600' given twice"},
      {{"scan", "--rtu", "/dev/ttyS0", "--parity", "none,mark"}, "--parity: expected none, even or odd, got 'mark'"},
      {{"scan", "--tcp", "a:1", "--baud", "9600"},    "need --rtu"},
      {{"scan", "--tcp", "a:1", "--unit-ids", "300-1"}, "--unit-ids: expected unit addresses A-B within 1..247, got '300-1'"},
      {{"scan", "--tcp", "a:1", "--unit-ids", "9-3"}, "--unit-ids: the range 9-3 runs backwards"},
      {{"scan", "--tcp", "a:1", "--unit-ids", "0-5"}, "--unit-ids: 0 is the broadcast address, never probed"},
      {{"scan", "--tcp", "a:1", "--cycles", "2"},     "unknown option --cycles"},
      {{"scan", "--rtu", "/dev/null"},                "cannot open rtu /dev/null: not a serial port"},
  };
  // clang-format on
  ScratchFolder folder;
  for (const BadCommandLine& test : cases) {
    const HostRun run = run_host(folder, test.arguments);
    const std::string shown = test.arguments.front() + "...";
    EXPECT_EQ(run.status, kUsage) << shown << "\n" << run.transcript();
    EXPECT_TRUE(run.out.empty()) << shown;
    ASSERT_EQ(run.err.size(), 1u) << shown << "\n" << run.transcript();
    EXPECT_EQ(run.err[0].rfind("velmocair-host: ", 0), 0u) << run.err[0];
    EXPECT_NE(run.err[0].find(test.says), std::string::npos)
        << shown << ": \"" << run.err[0] << "\" lacks \"" << test.says << "\"";
  }
}

struct BadSite {
  const char* name;
  Json::Value site;
  const char* says;
};

Json::Value site_of(std::initializer_list<Json::Value> units) {
  Json::Value site(Json::objectValue);
  site["units"] = Json::Value(Json::arrayValue);
  for (const Json::Value& unit : units) {
    site["units"].append(unit);
  }
  return site;
}

Json::Value unit_on(const char* name, int data_id, const char* device, int unit_id, int baud = 0) {
  Json::Value unit(Json::objectValue);
  unit["name"] = name;
  unit["data_id"] = data_id;
  unit["transport"]["rtu"] = device;
  if (baud != 0) {
    unit["transport"]["baud"] = baud;
  }
  unit["setting"]["modbus"]["unit_id"] = unit_id;
  return unit;
}

// Site files the parser, the devices or the buses refuse.
TEST(HostCommandLine, RefusesUnitConfigurationsTheHostCannotRun) {
  Json::Value out_of_range = unit_on("a", 1, "/dev/ttyS9", 1);
  out_of_range["setting"]["modbus"]["unit_id"] = 300;
  Json::Value misspelt = unit_on("a", 1, "/dev/ttyS9", 1);
  misspelt["setting"]["modbus"].removeMember("unit_id");
  misspelt["setting"]["modbus"]["unitid"] = 2;
  // clang-format off
  const BadSite cases[] = {
      {"unit address out of range", site_of({out_of_range}),
       "unit 1 (a) setting modbus: \"unit_id\" must be a whole number 1..247"},
      {"misspelt unit address key", site_of({misspelt}),
       "unit 1 (a) setting modbus: unknown key \"unitid\""},
      {"two units at one address", site_of({unit_on("a", 1, "/dev/ttyS9", 3), unit_on("b", 2, "/dev/ttyS9", 3)}),
       "unit b: unit address 3 on rtu /dev/ttyS9 is taken by unit a"},
      {"one line at two rates", site_of({unit_on("a", 1, "/dev/ttyS9", 1, 9600), unit_on("b", 2, "/dev/ttyS9", 2, 19200)}),
       "unit b: line settings of rtu /dev/ttyS9 differ from those of unit a"},
  };
  // clang-format on
  ScratchFolder folder;
  for (const BadSite& test : cases) {
    const std::string path = folder.path("site.json");
    write_file(path, Json::writeString(Json::StreamWriterBuilder(), test.site));
    const HostRun run = run_host(folder, {"--site", path, "--cycles", "1"});
    EXPECT_EQ(run.status, kUsage) << test.name << "\n" << run.transcript();
    ASSERT_EQ(run.err.size(), 1u) << test.name << "\n" << run.transcript();
    EXPECT_NE(run.err[0].find(test.says), std::string::npos) << test.name << ": " << run.err[0];
  }
}

TEST(HostCommandLine, RefusesABrokenSiteFileWithOneLine) {
  ScratchFolder folder;
  const std::string path = folder.path("site.json");
  write_file(path, "{\"units\": [ {\"name\": \"a\", ");
  const HostRun run = run_host(folder, {"--site", path});
  EXPECT_EQ(run.status, kUsage);
  ASSERT_EQ(run.err.size(), 1u) << run.transcript();
  EXPECT_NE(run.err[0].find(path + ": not valid JSON: line 1, column 27: Missing '}' or object "
                                   "member name"),
            std::string::npos)
      << run.err[0];
}

TEST(HostCommandLine, TakesAnOptionsValueAfterAnEqualsSign) {
  SimulatedBus bus(Transport::tcp, sim::ServerOptions{});
  ScratchFolder folder;
  const std::string trace_path = folder.path("trace.jsonl");
  const HostRun run =
      run_host(folder, {bus.host_options()[0] + "=" + bus.host_options()[1], "--cycles=1",
                        "--interval=0", "--status", "--data-id=77", "--trace=" + trace_path});
  ASSERT_EQ(run.status, 0) << run.transcript();
  EXPECT_EQ(run.status_documents().size(), 1u) << run.transcript();
  const std::vector<Json::Value> published = calls_named(read_trace(trace_path), "SendSP");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0]["device"].asInt(), 77);
}

struct HelpCase {
  std::vector<std::string> arguments;
  std::vector<const char*> mentions;
  std::vector<const char*> absent;  // texts that would describe another mode
};

TEST(HostCommandLine, ShowsHelpForEveryMode) {
  // clang-format off
  const HelpCase cases[] = {
      {{"--help"},            {"usage: velmocair-host", "--tcp HOST:PORT", "--rtu DEVICE", "--cycles N", "--status", "--trace FILE", "exit status", "--version", VELMOCAIR_VERSION}, {}},
      {{"-h"},                {"usage: velmocair-host", "--tcp HOST:PORT", "exit status"},                                                    {}},
      {{"command", "--help"}, {"command start|stop", "--json", "--unit NAME", "confirmed"},                                                  {}},
      {{"command", "-h"},     {"command start|stop", "--json"},                                                                              {}},
      {{"decode", "--help"},  {"decode FILE", "--history FILE", "LoadFromCache", "(default: of any unit)"},                                  {"after each completed cycle", "(default 1)"}},
      {{"decode", "-h"},      {"decode FILE", "--history FILE"},                                                                             {}},
      {{"history", "--help"}, {"history export", "history alarms", "history plot", "without changing it"},                                    {}},
      {{"history", "export", "--help"}, {"--format csv|jsonl", "--bom", "--from TIME", "RFC 4180", "the rows of this unit"},                 {"--values"}},
      {{"history", "alarms", "-h"},     {"--from TIME", "--to TIME", "alarm events"},                                                         {"--format", "--output"}},
      {{"history", "plot", "--help"},   {"--values KEY,...", "FILE.svg or FILE.png", "gnuplot"},                                              {"--bom"}},
      {{"--help"},            {"--history-keep DURATION", "--history-max-size SIZE", "--stats", "--rs485", "scan --rtu DEVICE"},            {}},
      {{"scan", "--help"},    {"scan --rtu DEVICE | --tcp HOST:PORT", "--baud LIST", "--parity LIST", "--unit-ids A-B", "--first", "--json", "broadcast", "exit status: 0 a unit answered"}, {"--cycles", "--baud N", "--stats"}},
  };
  // clang-format on
  ScratchFolder folder;
  for (const HelpCase& test : cases) {
    const HostRun run = run_host(folder, test.arguments);
    EXPECT_EQ(run.status, 0) << run.transcript();
    std::string text;
    for (const std::string& line : run.out) {
      text += line + "\n";
    }
    const std::string shown = test.arguments[0] + " " + test.arguments.back();
    for (const char* mention : test.mentions) {
      EXPECT_NE(text.find(mention), std::string::npos) << shown << " lacks " << mention;
    }
    for (const char* other : test.absent) {
      EXPECT_EQ(text.find(other), std::string::npos) << shown << " says " << other << ":\n" << text;
    }
  }
}

TEST(HostCommandLine, PrintsTheProjectsVersion) {
  ScratchFolder folder;
  const HostRun run = run_host(folder, {"--version"});
  EXPECT_EQ(run.status, 0) << run.transcript();
  EXPECT_EQ(run.out, std::vector<std::string>{"velmocair-host " VELMOCAIR_VERSION})
      << run.transcript();
}

}  // namespace
}  // namespace velmocair::testing
