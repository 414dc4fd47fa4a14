// The "Si&te" popup: a site plan opened, then checked and run in the Site dialog. The work is
// the record's site jobs (app/site_window.h), by the rules of `site check` and `site run`; here
// the dialog is kept up to date while it goes on, and a run is asked about first.
#include <string>
#include <utility>
#include <vector>

#include "app/site_window.h"
#include "app/window_model.h"

namespace qv {

class WindowModel::SiteJob final : public SiteDialog {
 public:
  SiteJob(WindowModel& model, SiteAccess& access, SiteView view)
      : model_(model), access_(access), view_(std::move(view)) {}

  const SiteView& view() const override { return view_; }

  void check() override {
    Work work(*this);
    access_.check(model_.session_, &view_);
  }

  void run(const SiteRunChoice& choice) override {
    if (!choice.dry_run && ui().message_box(site_run_question(view_.rows.size()), "Site",
                                            BoxIcon::Question, BoxButtons::YesNo) != BoxAnswer::Yes)
      return;
    Work work(*this);
    const SiteRunWatch watch{[this](const SiteView& v) { model_.ui_.site_view_changed(v); },
                             [this] { return model_.ui_.stop_requested(); }};
    access_.run(model_.session_, choice, &view_, watch);
  }

 private:
  // A check or run under way: the dialog shows it running (only Stop takes input) from the
  // start to the end, whatever ends it. The dialog runs inside the command that opened it, so
  // the commands' texts and boxes go through the model as every command's do.
  class Work {
   public:
    explicit Work(SiteJob& job) : job_(job) { show(true); }
    ~Work() { show(false); }
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;

   private:
    void show(bool running) {
      job_.view_.running = running;
      job_.model_.ui_.site_view_changed(job_.view_);
    }
    SiteJob& job_;
  };

  WindowModel& model_;
  SiteAccess& access_;
  SiteView view_;
};

// The plan is opened (and its profile and firmware files checked) before the dialog shows: a
// plan with a fault is named with its row and column and opens no dialog.
void WindowModel::open_site_plan() {
  SiteAccess* access = record_ ? record_->site_jobs() : nullptr;
  if (!access) return;
  const std::vector<FileFilter> filters(kSitePlanFileFilters.begin(), kSitePlanFileFilters.end());
  const auto path =
      ui_.choose_file({std::string(kSitePlanDialogTitle), false, filters}, site_plan_path_);
  if (!path) return;
  site_plan_path_ = *path;
  SiteView view;
  if (const std::string problem = access->open_plan(*path, &view); !problem.empty()) {
    ui().message_box("Cannot open the site plan " + *path + ":\n" + problem, "Error",
                     BoxIcon::Error, BoxButtons::Ok);
    return;
  }
  SiteJob job(*this, *access, std::move(view));
  ui_.run_site_dialog(job);
}

}  // namespace qv
