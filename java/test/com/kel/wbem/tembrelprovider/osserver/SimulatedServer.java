package com.kel.wbem.tembrelprovider.osserver;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.IOException;
import java.nio.charset.Charset;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/** Prepares the simulated server a test class runs in, with the testbed's own tools. */
final class SimulatedServer {
    static final String TOOLS = "/usr/lib/testbed/vorn";
    static final String MEDIUM = "/export/media/tembrel";
    static final Path CLONE_ROOT = Path.of("/export/root/clone");

    private SimulatedServer() {}

    /** Fails unless the test runs inside a sandbox of the testbed. */
    static void requireInside() {
        assertEquals("1", System.getenv("TESTBED"),
                "this test works on the simulated server: run it through ctest");
    }

    /** Runs a command of the testbed and returns its output; a failure fails the test. */
    static String run(String... command) throws IOException, InterruptedException {
        Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), Charset.defaultCharset());
        int status = p.waitFor();
        assertEquals(0, status, String.join(" ", command) + "\n" + out);
        return out;
    }

    /** Adds a product to the sample medium. */
    static void makeMedium(String... options) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>(List.of(TOOLS + "/make-media", "--quiet"));
        command.addAll(Arrays.asList(options));
        command.add(MEDIUM);
        run(command.toArray(new String[0]));
    }

    /** Installs OS services from the sample medium; options then platform specs. */
    static void install(String... optionsAndSpecs) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>(List.of(TOOLS + "/install-service", "-d", MEDIUM));
        command.addAll(Arrays.asList(optionsAndSpecs));
        run(command.toArray(new String[0]));
    }

    /** What a test does while the server is changed. */
    interface Body {
        void run() throws Exception;
    }

    /** Runs the body with a directory moved out of the way, and puts it back after. */
    static void whileAside(Path dir, Body body) throws Exception {
        Path away = dir.resolveSibling(dir.getFileName() + ".away");
        Files.move(dir, away);
        try {
            body.run();
        } finally {
            Files.move(away, dir);
        }
    }
}
