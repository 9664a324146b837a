// The rollback of a client add, proven at every fault point: runs on the machine itself, starts
// the successful add once in a simulated server to learn its fault points (every call of every
// program it ran, each faulted alone; every step that makes files itself), then the same add
// once per fault point, each in a fresh simulated server of its own (AddRollback.Point in
// client_add_rollback_test.cpp): on an empty server for a SPARC and an x86 client, and on one
// that already serves another client. It reports how many points were tried, how many adds
// ended with 0 (and could not boot), left something behind, or removed or changed what was
// there before.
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

// A kind of run: the client ("sparc", "x86") and whether the server already serves client0.
struct server_kind {
    std::string client;
    bool served = false;
    std::string name() const { return client + (served ? "+served" : ""); }
};

// One fresh simulated server running the add of the kind of client with the fault given
// (empty: none).
testbed::Result run_point(const server_kind& kind, const std::string& fault) {
    std::string command = "ADD_CLIENT=" + kind.client + " ";
    if (kind.served) command += "ADD_SERVED=1 ";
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

// A fault point: the kind of server and client, and the fault.
struct point {
    server_kind kind;
    std::string fault;
};

TEST(ClientAddRollback, EveryFaultPointLeavesOnlyWhatIsShared) {
    std::vector<point> points;
    for (const server_kind& kind :
         {server_kind{"sparc", false}, server_kind{"x86", false}, server_kind{"sparc", true}}) {
        const testbed::Result baseline = run_point(kind, "");
        ASSERT_EQ(baseline.status, 0) << baseline.output;
        const std::vector<std::string> faults = tagged(baseline.output, "POINT");
        ASSERT_FALSE(faults.empty()) << baseline.output;
        for (const std::string& f : faults) points.push_back({kind, f});
        // The listing of the rollback comes only after a failure: the registration fails at the
        // shared /usr, and the rollback cannot list the shares either.
        for (const std::string& f : faults)
            if (f.find("call /usr/sbin/share\t0\t^-F nfs -o ro ") == 0)
                points.push_back({kind, f + "\n" + "call /usr/sbin/share\t1\t^$"});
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
            outcomes[i] = run_point(points[i].kind, points[i].fault);
        }
    };
    std::vector<std::future<void>> workers;
    for (int w = 0; w < 3; ++w) workers.push_back(std::async(std::launch::async, worker));
    for (auto& w : workers) w.get();

    int failed_adds = 0, completed = 0, with_leftovers = 0, with_wrong = 0, incomplete = 0,
        broken = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const testbed::Result& o = outcomes[i];
        const std::vector<std::string> outcome = tagged(o.output, "OUTCOME");
        const std::vector<std::string> left = tagged(o.output, "LEFT");
        const std::vector<std::string> wrong = tagged(o.output, "WRONG");
        const std::vector<std::string> missing = tagged(o.output, "MISSING");
        const bool failed = !outcome.empty() && outcome.front().starts_with("1\t");
        std::cout << (o.status == 0 ? "ok   " : "FAIL ") << points[i].kind.name() << " "
                  << points[i].fault << "\n    -> "
                  << (outcome.empty() ? "no outcome" : outcome.front()) << "\n";
        for (const std::string& l : left) std::cout << "    left: " << l << "\n";
        for (const std::string& l : wrong) std::cout << "    wrong: " << l << "\n";
        for (const std::string& l : missing) std::cout << "    missing: " << l << "\n";
        failed_adds += failed;
        completed += !outcome.empty() && !failed;
        with_leftovers += !left.empty();
        with_wrong += !wrong.empty();
        incomplete += !missing.empty();
        if (o.status != 0) {
            ++broken;
            ADD_FAILURE() << points[i].kind.name() << " " << points[i].fault << "\n" << o.output;
        }
    }
    std::cout << "fault points tried: " << points.size() << "; failed adds: " << failed_adds
              << "; adds that ended with 0: " << completed
              << " (of them unable to boot: " << incomplete << ")"
              << "; with leftovers: " << with_leftovers << "; with wrong removals: " << with_wrong
              << "; failed checks: " << broken << "\n";
    EXPECT_EQ(with_leftovers, 0);
    EXPECT_EQ(with_wrong, 0);
    EXPECT_EQ(incomplete, 0);
}

}  // namespace
