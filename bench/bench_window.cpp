// The configurator window in real time against a served stick on a pty (offscreen Qt):
//   show_ratio       time from the end of the stick's bring-up to the main window shown, against
//                    the goal of 300 ms
//   rss_ratio        resident memory with the sensors listed, against the goal of 60 MB
//   idle_cpu_ratio   CPU share of the window's thread while it waits 10 s for input, against the
//                    goal of 0.5 %
//   logging_cpu_ratio  the same while the Logging dialog records a sensor for 10 s, against 2 %
// The figures themselves are reported beside the ratios (show_ms, rss_mb, idle_cpu_share,
// logging_cpu_share). The served stick runs on its own thread; its CPU is not counted.
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "app/startup.h"
#include "app/window_model.h"
#include "bench_common.h"
#include "gui/main_window.h"
#include "gui/modal_script.h"
#include "gui/qt_ui.h"
#include "sensor/device_list.h"
#include "sensor/logging.h"
#include "sim/scenario.h"
#include "sim_server.h"

namespace {

constexpr double kShowGoalMs = 300;
constexpr double kRssGoalMb = 60;
constexpr double kIdleGoal = 0.005;
constexpr double kLoggingGoal = 0.02;
constexpr int kMeasureMs = 10000;

// Four sensors on the default channel; the first logs 20 lines a second.
constexpr const char* kScenario = R"({
  "seed": 3,
  "stick": {"fresh": false, "channel": 21},
  "sensors": [
    {"address": "0x10203040", "rssi": 90, "log_lines_per_second": 20},
    {"address": "0x10203041", "rssi": 70},
    {"address": "0x10203042", "rssi": 60},
    {"address": "0x10203043", "rssi": 50}
  ]
})";

double resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kb = 0;
      status >> kb;
      return kb / 1024.0;
    }
    std::getline(status, key);
  }
  return 0;
}

// CPU share of this (the window's) thread while `run` runs the window's events.
double thread_cpu_share_while(const std::function<void()>& run) {
  const double cpu0 = qv::bench::now_s(CLOCK_THREAD_CPUTIME_ID);
  const double wall0 = qv::bench::now_s(CLOCK_MONOTONIC);
  run();
  const double cpu = qv::bench::now_s(CLOCK_THREAD_CPUTIME_ID) - cpu0;
  const double wall = qv::bench::now_s(CLOCK_MONOTONIC) - wall0;
  return wall > 0 ? cpu / wall : 0;
}

void BM_window(benchmark::State& state) {
  std::string error;
  auto scenario = qv::sim::parse_scenario_text(kScenario, &error);
  const std::string link = "/tmp/qorvemo-bench-window-" + std::to_string(getpid());
  qv::bench::ServedStick served(*scenario, link);
  qv::QtUi ui;
  const qv::ScopedUi installed(ui);
  for (auto _ : state) {
    qv::StickSession session;
    qv::StartupResult startup = qv::run_startup(session.stick, "-port=" + link + " -pin=0 -chnl=0",
                                                qv::default_startup_deps());
    if (!served.ok() || !startup.ok) {
      state.SkipWithError("start-up against the served stick failed");
      return;
    }
    QElapsedTimer shown;
    shown.start();
    qv::MainWindow window;
    qv::WindowModel model(ui, session);
    ui.attach(&window);
    window.on_command = [&model](int id) { model.dispatch(id); };
    // The window's files in a folder of the bench's own: the log it records must not land
    // beside the program. (Not the stick's link name: that one is taken.)
    const std::string folder = link + "-files/";
    std::filesystem::create_directories(folder);
    qv::WindowEnvironment env = qv::system_window_environment();
    env.program_path = folder + "qorvemo-configurator";
    model.initialise(startup, env);
    window.show();
    while (!window.windowHandle() || !window.windowHandle()->isExposed())
      QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double show_ms = static_cast<double>(shown.nsecsElapsed()) / 1e6;

    window.button(qv::CommandId::kScan)->click();
    const double rss = resident_mb();
    const int listed = window.sensor_list()->count();

    const double idle = thread_cpu_share_while([] {
      QTimer::singleShot(kMeasureMs, [] { QApplication::exit(); });
      QApplication::exec();
    });

    window.sensor_list()->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    const double logging = thread_cpu_share_while([&] {
      qv::gui_test::ModalScript script;
      QElapsedTimer running;
      script
          .then([&running](QWidget* dialog) {
            if (!running.isValid()) running.start();
            if (running.elapsed() < kMeasureMs) return false;
            for (auto* b : dialog->findChildren<QPushButton*>())
              if (b->text() == "End") QTimer::singleShot(0, b, &QPushButton::click);
            return true;
          })
          .answer();
      model.dispatch(qv::CommandId::kStartLogging);
    });
    // The run counts only if the dialog really recorded the sensor (20 lines a second).
    std::ifstream log(model.log_file_path());
    const auto logged = std::count(std::istreambuf_iterator<char>(log), {}, '\n');
    std::filesystem::remove_all(folder);
    if (logged < 100) state.SkipWithError("the Logging dialog recorded too few lines");
    ui.attach(nullptr);
    qv::close_stick_port(startup);

    state.SetIterationTime(show_ms / 1000.0);
    state.counters["show_ms"] = show_ms;
    state.counters["show_ratio"] = show_ms / kShowGoalMs;
    state.counters["rss_mb"] = rss;
    state.counters["rss_ratio"] = rss / kRssGoalMb;
    state.counters["sensors_listed"] = listed;
    state.counters["idle_cpu_share"] = idle;
    state.counters["idle_cpu_ratio"] = idle / kIdleGoal;
    state.counters["logging_cpu_share"] = logging;
    state.counters["logged_lines"] = static_cast<double>(logged);
    state.counters["logging_cpu_ratio"] = logging / kLoggingGoal;
  }
}
BENCHMARK(BM_window)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  return qv::bench::bench_main(argc, argv);
}
