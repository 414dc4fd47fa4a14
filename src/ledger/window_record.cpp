#include "ledger/window_record.h"

#include <utility>
#include <vector>

#include "ledger/history.h"
#include "ledger/ledger.h"
#include "ledger/ledger_recorder.h"

namespace qv {

namespace {

class WindowRecord final : public RecordAccess {
 public:
  WindowRecord(std::string path, std::function<void(const std::string&)> tell)
      : path_(std::move(path)),
        recorder_(LedgerRunContext{path_, ledger_host_name(), ledger_user_name(), ""},
                  std::move(tell)) {}

  CommandRecorder& recorder() override { return recorder_; }
  void set_site(const std::string& site) override { recorder_.set_site(site); }

  std::string history(uint32_t address, std::vector<HistoryRow>* rows) override {
    rows->clear();
    if (path_.empty()) return "the ledger has no place: neither XDG_DATA_HOME nor HOME is set";
    // Read only: a ledger nothing was recorded into yet reads as empty and is not created.
    const LedgerOpen opened = open_sqlite_ledger(path_, false);
    if (!opened.problem.empty()) return opened.problem;
    LedgerQuery query;
    query.address = address;
    std::vector<LedgerEvent> events;
    if (std::string problem = opened.ledger->read(query, &events); !problem.empty()) return problem;
    for (const LedgerEvent& e : events)
      rows->push_back({history_time(e), e.site.empty() ? "-" : e.site, e.kind, history_summary(e)});
    return "";
  }

 private:
  std::string path_;
  LedgerRecorder recorder_;
};

}  // namespace

std::unique_ptr<RecordAccess> open_ledger_record(const RecordPlace& place) {
  return std::make_unique<WindowRecord>(place.path.empty() ? default_ledger_path() : place.path,
                                        place.tell);
}

}  // namespace qv
