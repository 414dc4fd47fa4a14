// qorvemo-sim: a simulated USB radio stick served on a pseudo-terminal.
//
//   qorvemo-sim [--scenario FILE] [--link PATH] [--verbose]
//   qorvemo-sim --write-firmware FILE [--firmware-blocks N]
//
// Prints "pty: /dev/pts/N" each time the stick (re)appears and "unplugged" when it goes, and
// keeps PATH (default /tmp/qorvemo-stick) pointing at the current pty, so the configurator can
// be started with -port=PATH. Ends on SIGINT or SIGTERM and removes the link. The second form
// writes a training firmware image that the scenarios' sensors run after programming.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "platform/version.h"
#include "sim/pty_server.h"
#include "sim/radio.h"
#include "sim/scenario.h"
#include "sim/sensor_model.h"
#include "sim/stick_model.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

int write_firmware(const std::string& path, uint16_t blocks) {
  const std::vector<uint8_t> image = qv::sim::training_image(blocks);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "qorvemo-sim: cannot write %s\n", path.c_str());
    return 1;
  }
  std::printf("wrote %s: %u blocks, %zu bytes\n", path.c_str(), blocks, image.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"qorvemo-sim: a simulated USB radio stick on a pseudo-terminal"};
  std::string scenario_path;
  qv::sim::PtyServerOptions options;
  app.add_option("--scenario", scenario_path, "scenario file (JSON); default: a fresh stick")
      ->check(CLI::ExistingFile);
  app.add_option("--link", options.link_path, "stable symlink to the pty")->capture_default_str();
  app.add_flag("--verbose", options.verbose, "print the traffic and stick events on stderr");
  std::string firmware_path;
  uint16_t firmware_blocks = 64;
  app.add_option("--write-firmware", firmware_path,
                 "write a training firmware image (any scenario sensor with \"crc\": \"*\" "
                 "runs it) to FILE and exit")
      ->type_name("FILE");
  app.add_option("--firmware-blocks", firmware_blocks, "blocks of 128 bytes in that image")
      ->check(CLI::Range(1, 65535))
      ->capture_default_str();
  app.set_version_flag("--version", qv::version_line("qorvemo-sim"), "print the version and exit");
  CLI11_PARSE(app, argc, argv);
  if (!firmware_path.empty()) return write_firmware(firmware_path, firmware_blocks);

  qv::sim::Scenario scenario;
  if (!scenario_path.empty()) {
    std::string error;
    auto loaded = qv::sim::load_scenario(scenario_path, &error);
    if (!loaded) {
      std::fprintf(stderr, "qorvemo-sim: %s\n", error.c_str());
      return 2;
    }
    scenario = std::move(*loaded);
  }

  struct sigaction sa{};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  auto radio = qv::sim::make_radio_medium(scenario);
  qv::sim::StickModel stick(scenario, radio.get());
  qv::sim::PtyServer server(stick, options);
  std::string error;
  if (!server.start(&error)) {
    std::fprintf(stderr, "qorvemo-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("link: %s\n", options.link_path.c_str());
  std::fflush(stdout);
  return server.run(&g_stop);
}
