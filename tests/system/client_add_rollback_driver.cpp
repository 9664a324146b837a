// The rollback of a client add, proven at every fault point: runs on the machine itself, starts
// the successful add once in a simulated server to learn its fault points (every program it ran,
// every step that makes files itself), then the same add once per fault point, each in a fresh
// simulated server of its own (AddRollback.Point in client_add_rollback_test.cpp), and reports
// how many points were tried and how many left something behind.
#include <gtest/gtest.h>
#include <testbed/testbed.h>

#include <future>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// One fresh simulated server running the add of the kind of client ("sparc", "x86") with the
// fault given (empty: none).
testbed::Result run_point(const std::string& client, const std::string& fault) {
    std::string command = "ADD_CLIENT=" + client + " ";
    if (!fault.empty()) command += "ADD_FAULT=" + quote(fault) + " ";
    command += std::string(TESTBED_TOOL) + " run --layer " + TESTBED_LAYER + " -- " + SYSTEM_TESTS +
               " --gtest_filter=AddRollback.Point";
    return testbed::sh(command);
}

std::vector<std::string> tagged(const std::string& output, const std::string& tag) {
    std::vector<std::string> out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(tag + "\t")) out.push_back(line.substr(tag.size() + 1));
    return out;
}

// A fault point: the kind of client and the fault.
struct point {
    std::string client, fault;
};

TEST(ClientAddRollback, EveryFaultPointLeavesOnlyWhatIsShared) {
    std::vector<point> points;
    for (const std::string client : {"sparc", "x86"}) {
        const testbed::Result baseline = run_point(client, "");
        ASSERT_EQ(baseline.status, 0) << baseline.output;
        const std::vector<std::string> faults = tagged(baseline.output, "POINT");
        ASSERT_FALSE(faults.empty()) << baseline.output;
        for (const std::string& f : faults) points.push_back({client, f});
    }

    std::vector<testbed::Result> outcomes(points.size());
    std::mutex next_lock;
    std::size_t next = 0;
    auto worker = [&] {
        for (;;) {
            std::size_t i;
            {
                std::lock_guard<std::mutex> hold(next_lock);
                if (next == points.size()) return;
                i = next++;
            }
            outcomes[i] = run_point(points[i].client, points[i].fault);
        }
    };
    std::vector<std::future<void>> workers;
    for (int w = 0; w < 3; ++w) workers.push_back(std::async(std::launch::async, worker));
    for (auto& w : workers) w.get();

    int failed_adds = 0, tolerated = 0, with_leftovers = 0, broken = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const testbed::Result& o = outcomes[i];
        const std::vector<std::string> outcome = tagged(o.output, "OUTCOME");
        const std::vector<std::string> left = tagged(o.output, "LEFT");
        const bool failed = !outcome.empty() && outcome.front().starts_with("1\t");
        std::cout << (o.status == 0 ? "ok   " : "FAIL ") << points[i].client << " "
                  << points[i].fault << "\n    -> "
                  << (outcome.empty() ? "no outcome" : outcome.front()) << "\n";
        for (const std::string& l : left) std::cout << "    left: " << l << "\n";
        failed_adds += failed;
        tolerated += !outcome.empty() && !failed;
        with_leftovers += !left.empty();
        if (o.status != 0) {
            ++broken;
            ADD_FAILURE() << points[i].client << " " << points[i].fault << "\n" << o.output;
        }
    }
    std::cout << "fault points tried: " << points.size() << "; failed adds: " << failed_adds
              << "; adds that went on past the failure: " << tolerated
              << "; with leftovers: " << with_leftovers << "; failed checks: " << broken << "\n";
    EXPECT_EQ(with_leftovers, 0);
}

}  // namespace
