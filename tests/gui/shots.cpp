// qorvemo-shots: the configurator's window as a technician sees it, saved as pictures. Runs the
// real start-up against a stick (normally qorvemo-sim on a pty, see `tools/qv.sh shots`), builds
// the window the program builds, drives it through its states as a user would, and saves a PNG
// of each: the sensors listed, Basic Settings, Advanced Settings (after the access code), the
// Logging dialog, a message box and the RF channel scan's lines.
//
//   qorvemo-shots PORT OUTDIR
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "app/startup.h"
#include "app/ui.h"
#include "app/window_model.h"
#include "gui/main_window.h"
#include "gui/modal_script.h"
#include "gui/qt_ui.h"
#include "platform/trace.h"
#include "sensor/logging.h"
#ifdef QV_LEDGER
#include "gui/site_dialog.h"
#include "site/window_site.h"
#include "support/firmware_image.h"
#endif

namespace {

using qv::CommandId;
using qv::gui_test::ModalScript;
using qv::gui_test::accept_file;

QString g_out;
int g_saved = 0;
#ifdef QV_LEDGER
constexpr int kPictures = 9;
#else
constexpr int kPictures = 8;
#endif

void save(QWidget* w, const char* name) {
  const QString path = g_out + "/" + name + ".png";
  if (w->grab().save(path)) {
    ++g_saved;
    std::printf("saved %s\n", path.toLocal8Bit().constData());
  } else {
    std::fprintf(stderr, "qorvemo-shots: cannot save %s\n", path.toLocal8Bit().constData());
  }
  std::fflush(stdout);
}

QPushButton* button(QWidget* dialog, const QString& text) {
  for (auto* b : dialog->findChildren<QPushButton*>())
    if (b->text().remove('&') == text) return b;
  return nullptr;
}

void click_later(QPushButton* b) {
  if (b) QTimer::singleShot(0, b, &QPushButton::click);
}

// A step that saves the window under `name` and then presses `press` (not at all when empty).
ModalScript::Step shoot_and_press(const char* name, const QString& press) {
  return [name, press](QWidget* w) {
    QApplication::processEvents();
    save(w, name);
    click_later(button(w, press));
    return true;
  };
}

#ifdef QV_LEDGER
// A plan for the demo's sensors in OUTDIR: the profile holds the demo's right sensitivity and
// the version column what most of them run, so that the check finds rows at their target, rows
// that differ in settings or firmware, and one that is missing; the sensors with a PIN and in
// the bootloader are left out of the plan.
std::string write_demo_plan() {
  const std::string dir = g_out.toStdString() + "/site-plan/";
  QDir().mkpath(QString::fromStdString(dir));
  std::ofstream(dir + "profile.json")
      << R"({"format": "qorvemo-profile", "version": 1, "basic": {"right_sensitivity": 8}})";
  qv::test::write_valid_image(dir + "firmware.vfw", 16);
  std::ofstream plan(dir + "plan.csv");
  plan << "address,name,channel,profile,firmware,version\n"
          "10203040,pole 1 km 4.0,0,profile.json,firmware.vfw,3.2.1_272\n"
          "10203041,pole 2 km 4.4,0,profile.json,firmware.vfw,3.2.1_272\n"
          "10203043,pole 3 km 4.8,0,profile.json,firmware.vfw,3.2.1_272\n"
          "20304051,pole 4 km 5.2,5,profile.json,firmware.vfw,3.2.1_272\n"
          "30405060,pole 5 km 5.6,12,profile.json,firmware.vfw,3.2.1_272\n"
          "30405061,pole 6 km 6.0,12,profile.json,firmware.vfw,3.2.1_272\n";
  return dir + "plan.csv";
}

// Opens the plan from the Site popup, presses Check and saves the dialog once the check is
// over.
void run_site_check(qv::WindowModel& model) {
  const std::string plan = write_demo_plan();
  bool pressed = false, checked = false;
  ModalScript script;
  script
      .then([&plan](QWidget* w) {
        auto* d = qobject_cast<QFileDialog*>(w);
        if (!d) return true;
        return accept_file(d, QString::fromStdString(plan));
      })
      .then([&](QWidget* w) {
        auto* d = qobject_cast<qv::SiteWindow*>(w);
        if (!d) return true;
        if (!pressed) {
          pressed = true;
          QPushButton* check = d->button(qv::SiteWindow::kCheck);
          QTimer::singleShot(0, check, [check, &checked] {
            check->click();
            checked = true;
          });
          return false;
        }
        if (!checked) return false;
        QApplication::processEvents();
        save(d, "site-table");
        click_later(d->button(qv::SiteWindow::kClose));
        return true;
      });
  model.dispatch(CommandId::kOpenSitePlan);
}
#endif

void run_states(qv::MainWindow& window, qv::WindowModel& model, qv::QtUi& ui) {
  window.button(CommandId::kScan)->click();
  save(&window, "main-window-sensors");

  auto* list = window.sensor_list();
  if (list->count() > 0) list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
  {
    ModalScript script;
    script.then(shoot_and_press("basic-settings", "Cancel"));
    model.dispatch(CommandId::kBasicSettings);
  }
  {
    ModalScript script;
    script.then([](QWidget* w) {
      for (auto* edit : w->findChildren<QLineEdit*>()) edit->setText("518367");
      click_later(button(w, "Ok"));
      return true;
    });
    model.dispatch(CommandId::kShowAdvanced);
  }
  {
    ModalScript script;
    script.then(shoot_and_press("advanced-settings", "Cancel"));
    model.dispatch(CommandId::kAdvancedSettings);
  }
  {
    ModalScript script;
    script
        .then([](QWidget* w) {
          // Let some lines come in before the picture.
          static int polls = 0;
          if (++polls < 300) return false;
          QApplication::processEvents();
          save(w, "logging");
          click_later(button(w, "End"));
          return true;
        })
        .then(shoot_and_press("message-box", "OK"));
    model.dispatch(CommandId::kStartLogging);
  }
  {
    ModalScript script;
    script.then([&window](QWidget* box) {
      save(&window, "channel-scan");
      click_later(button(box, "OK"));
      return true;
    });
    model.dispatch(CommandId::kRfChannelScan);
  }
  if (QWidget* chart = ui.channel_chart()) {
    QApplication::processEvents();
    save(chart, "channel-chart");
  }
#ifdef QV_LEDGER
  run_site_check(model);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: qorvemo-shots PORT OUTDIR\n");
    return 64;
  }
  g_out = QString::fromLocal8Bit(argv[2]);
  QDir().mkpath(g_out);
  qv::QtUi ui;
  const qv::ScopedUi installed(ui);
  const qv::ScopedTraceSink quiet(qv::trace_sink_discard());  // the pictures are the output
  const std::string command_line = std::string("-port=") + argv[1] + " -pin=0 -chnl=0";
  qv::StickSession session;
  qv::StartupResult startup =
      qv::run_startup(session.stick, command_line, qv::default_startup_deps());
  if (!startup.ok) {
    std::fprintf(stderr, "qorvemo-shots: start-up on %s failed\n", argv[1]);
    return 3;
  }
  {
    qv::MainWindow window;
#ifdef QV_LEDGER
    // The window's record, as the program opens it, in OUTDIR.
    const std::unique_ptr<qv::RecordAccess> record =
        qv::open_site_record({(g_out + "/ledger.db").toStdString(), [](const std::string& text) {
                                std::fprintf(stderr, "%s\n", text.c_str());
                              }});
    qv::WindowModel model(ui, session, record.get());
#else
    qv::WindowModel model(ui, session);
#endif
    ui.attach(&window);
    window.on_command = [&model](int id) { model.dispatch(id); };
    window.on_double_click = [&model] { model.on_list_double_click(); };
    // The window's files (the log among them) in OUTDIR, not beside the program.
    qv::WindowEnvironment env = qv::system_window_environment();
    env.program_path = (g_out + "/qorvemo-configurator").toStdString();
    model.initialise(startup, env);
    window.show();
    QTimer::singleShot(300, [&] {
      save(&window, "main-window");
      run_states(window, model, ui);
      QApplication::quit();
    });
    QApplication::exec();
    ui.attach(nullptr);
  }
  qv::close_stick_port(startup);
  std::printf("%d pictures in %s\n", g_saved, argv[2]);
  return g_saved == kPictures ? 0 : 1;
}
