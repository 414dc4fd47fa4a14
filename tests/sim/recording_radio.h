// A radio medium for the tests: remembers what the stick put on the air and can answer.
#pragma once

#include <functional>
#include <vector>

#include "sim/radio.h"

namespace qv::sim::test {

class RecordingRadio final : public RadioMedium {
 public:
  std::vector<RadioRequest> requests;
  std::vector<TransparentData> relayed;
  std::function<void(const RadioRequest&, RadioSink&)> answer;
  std::function<void(const TransparentData&, RadioSink&)> answer_relayed;

  void on_request(const RadioRequest& req, RadioSink& sink) override {
    requests.push_back(req);
    if (answer) answer(req, sink);
  }
  void on_transparent(const TransparentData& data, RadioSink& sink) override {
    relayed.push_back(data);
    if (answer_relayed) answer_relayed(data, sink);
  }

  std::vector<uint8_t> relayed_bytes() const {
    std::vector<uint8_t> all;
    for (const auto& d : relayed) all.insert(all.end(), d.bytes.begin(), d.bytes.end());
    return all;
  }
};

}  // namespace qv::sim::test
