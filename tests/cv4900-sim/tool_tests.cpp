// cv4900-sim's commands, their JSON and their errors.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "tests/support/run_program.h"

namespace {

using nlohmann::json;
using test_support::ProgramResult;

ProgramResult tool(const std::vector<std::string>& args, const std::string& machine_env = "") {
    test_support::RunOptions options;
    options.args = args;
    options.machine = machine_env;
    options.input_is_null = true;
    return test_support::run_program("cv4900-sim", options);
}

json tool_json(const std::string& dir, const std::vector<std::string>& args) {
    return json::parse(test_support::sim_tool(dir, args));
}

class ToolTest : public ::testing::Test {
protected:
    test_support::TempDir dir;
};

TEST(ToolHelp, UsageNamesTheProgram) {
    const ProgramResult result = tool({"--help"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(result.output.find("Usage: cv4900-sim [OPTIONS] SUBCOMMAND"), std::string::npos) << result.output;
}

TEST_F(ToolTest, InitOptionsShowInInfo) {
    test_support::make_machine(dir.path(), {"--cylinders", "5", "--heads", "3", "--chip", "8450", "--seed", "77"});
    json info = tool_json(dir.path(), {"info", "--json"});
    EXPECT_EQ(info["cylinders"], 5);
    EXPECT_EQ(info["heads"], 3);
    EXPECT_EQ(info["chip"], 8450);
    EXPECT_EQ(info["ecc_span"], 11);
    EXPECT_EQ(info["seed"], 77);
    EXPECT_EQ(info["bytes_per_sector"], 20833 / 36);
    EXPECT_EQ(info["board_clock_us"], 0);
    EXPECT_TRUE(info["commands"].empty());
    EXPECT_EQ(info["sectors_read"], 0);
    EXPECT_EQ(info["defects"], 0);

    test_support::make_machine(dir.path(), {"--cylinders", "5", "--heads", "3", "--chip", "8450", "--ecc-span", "5"});
    EXPECT_EQ(tool_json(dir.path(), {"--json", "info"})["ecc_span"], 5);
}

TEST_F(ToolTest, TracksShowTheirSlotsAndSectorsTheirBytes) {
    test_support::make_machine(dir.path(), {"--cylinders", "2", "--heads", "1", "--sectors", "17"});
    json track = tool_json(dir.path(), {"track", "1", "0", "--json"});
    EXPECT_EQ(track["cylinder"], 1);
    EXPECT_EQ(track["head"], 0);
    ASSERT_EQ(track["slots"].size(), 17u);
    EXPECT_EQ(track["slots"][16], json({{"flag", 0}, {"sector", 17}}));
    json sector = tool_json(dir.path(), {"sector", "1", "0", "17", "--json"});
    EXPECT_EQ(sector["slot"], 16);
    EXPECT_EQ(sector["flag"], 0);
    EXPECT_EQ(sector["data"], std::string(1024, '0'));
    EXPECT_EQ(sector["check"].get<std::string>().size(), 14u);

    test_support::make_machine(dir.path(), {"--cylinders", "2", "--heads", "1", "--unformatted"});
    EXPECT_TRUE(tool_json(dir.path(), {"track", "0", "0", "--json"})["slots"].empty());
    ProgramResult missing = tool({"--machine", dir.path(), "sector", "0", "0", "1"});
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_NE(missing.errors.find("no sector 1"), std::string::npos) << missing.errors;
}

TEST_F(ToolTest, DefectsAreAddedListedAndCleared) {
    test_support::make_machine(dir.path(), {"--cylinders", "3", "--heads", "2", "--no-defects"});
    test_support::sim_tool(dir.path(), {"defects", "add", "--cylinder", "1", "--head", "1", "--byte", "1000", "--bits", "7"});
    test_support::sim_tool(dir.path(), {"defects", "add", "--cylinder", "2", "--head", "0", "--slot", "3", "--field",
                                        "data", "--offset", "10", "--bits", "4", "--probability", "0.25"});
    test_support::sim_tool(dir.path(), {"defects", "add", "--cylinder", "0", "--head", "0", "--slot", "1", "--field", "id",
                                        "--bits", "3"});
    json list = tool_json(dir.path(), {"defects", "list", "--json"});
    ASSERT_EQ(list["defects"].size(), 3u);
    EXPECT_EQ(list["defects"][0], json({{"cylinder", 1}, {"head", 1}, {"byte", 1000}, {"bits", 7}, {"probability", 1.0}}));
    EXPECT_EQ(list["defects"][1]["byte"], 3 * 578 + 46 + 10);
    EXPECT_EQ(list["defects"][1]["probability"], 0.25);
    EXPECT_EQ(list["defects"][2]["byte"], 578);
    EXPECT_EQ(tool_json(dir.path(), {"info", "--json"})["defects"], 3);
    test_support::sim_tool(dir.path(), {"defects", "clear"});
    EXPECT_TRUE(tool_json(dir.path(), {"defects", "list", "--json"})["defects"].empty());
}

struct BadCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;  // part of the error text
};

TEST_F(ToolTest, BadArgumentsAndMissingMachinesGiveClearErrors) {
    test_support::make_machine(dir.path(), {"--cylinders", "2", "--heads", "2", "--no-defects"});
    const std::string before = test_support::read_file(dir.file("machine.toml"));
    const BadCase cases[] = {
        {"no command", {}, "subcommand"},
        {"unknown command", {"frobnicate"}, "frobnicate"},
        {"track outside the drive", {"track", "2", "0"}, "outside the drive"},
        {"non-numeric cylinder", {"track", "x", "0"}, "cylinder"},
        {"bad chip", {"init", "--force", "--chip", "8440"}, "8440"},
        {"init over an existing machine", {"init"}, "--force"},
        {"defect without a position", {"defects", "add", "--cylinder", "0", "--head", "0", "--bits", "3"}, "--byte"},
        {"defect in a slot the track lacks",
         {"defects", "add", "--cylinder", "0", "--head", "0", "--slot", "35", "--field", "dam", "--bits", "3", "--offset", "20"},
         "outside the dam field"},
    };
    for (const BadCase& c : cases) {
        std::vector<std::string> args = {"--machine", dir.path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProgramResult r = tool(args);
        EXPECT_NE(r.exit_status, 0) << c.name;
        EXPECT_NE((r.errors + r.output).find(c.message), std::string::npos) << c.name << ": " << r.errors << r.output;
    }
    EXPECT_EQ(test_support::read_file(dir.file("machine.toml")), before);

    ProgramResult missing = tool({"--machine", dir.path() + "/none", "info"});
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_NE(missing.errors.find("no machine"), std::string::npos) << missing.errors;
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/none"));
}

TEST_F(ToolTest, TheMachineComesFromTheEnvironmentWithoutMachineOption) {
    test_support::make_machine(dir.path(), {"--cylinders", "7", "--heads", "1", "--no-defects"});
    ProgramResult r = tool({"info", "--json"}, dir.path());
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_EQ(json::parse(r.output)["cylinders"], 7);
}

TEST_F(ToolTest, ADamagedDescriptionIsReportedNotReplaced) {
    test_support::make_machine(dir.path(), {"--cylinders", "2", "--heads", "1"});
    test_support::write_file(dir.file("machine.toml"), "[drive\n");
    ProgramResult r = tool({"--machine", dir.path(), "info"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.errors.find("damaged"), std::string::npos) << r.errors;
    EXPECT_EQ(test_support::read_file(dir.file("machine.toml")), "[drive\n");
}

TEST_F(ToolTest, ADefectListBeyondTheBoundIsRefusedBeforeItIsRead) {
    test_support::make_machine(dir.path(), {"--cylinders", "2", "--heads", "1", "--no-defects"});
    std::string toml = test_support::read_file(dir.file("machine.toml"));
    toml.erase(toml.find("defects = []"), 12);
    for (int i = 0; i <= 65536; ++i) toml += "\n[[defects]]\ncylinder = 0\nhead = 0\nbyte = 0\nbits = 1\n";
    test_support::write_file(dir.file("machine.toml"), toml);
    for (const char* program : {"cv4900-sim", "vex"}) {
        test_support::RunOptions options;
        options.args = std::string(program) == "vex" ? std::vector<std::string>{} : std::vector<std::string>{"info"};
        options.machine = dir.path();
        options.input_is_null = true;
        const ProgramResult r = test_support::run_program(program, options);
        EXPECT_EQ(r.exit_status, 1) << program;
        EXPECT_EQ(r.errors, std::string(program) + ": " + dir.file("machine.toml") +
                                ": the defect list holds more than 65536 defects, the most a machine may have\n");
    }
    EXPECT_EQ(test_support::read_file(dir.file("machine.toml")), toml);
}

}  // namespace
