/*
 * Thins out notifications by counting results under a mutex and passing only some on to the sink.
 * A call first closes an elapsed window with a summary, then counts its own result and shows it
 * only when that count is the first since the reset.
 */
#include "core/engine/history/notifier.hpp"

#include <fmt/format.h>

#include "core/log/panic_guard.hpp"

namespace tw {

namespace {

class FunctionSink final : public NotifySink {
 public:
  explicit FunctionSink(std::function<void(const std::string&, const std::string&)> show)
      : show_(std::move(show)) {}
  void show(const std::string& title, const std::string& body) override {
    if (show_) show_(title, body);
  }

 private:
  const std::function<void(const std::string&, const std::string&)> show_;
};

}  // namespace

std::shared_ptr<NotifySink> make_notify_sink(
    std::function<void(const std::string& title, const std::string& body)> show) {
  return std::make_shared<FunctionSink>(std::move(show));
}

// clock_ is declared before last_flush_, so it is already set when called here.
Notifier::Notifier(std::shared_ptr<NotifySink> sink, NotifierClock clock)
    : sink_(std::move(sink)), clock_(std::move(clock)), last_flush_(clock_()) {
  if (!sink_) panic("a Notifier needs a sink");
}

void Notifier::notify_result(const std::string& title, const std::string& body) {
  bool shown = false;
  {
    const std::lock_guard lock(mutex_);
    const std::uint32_t counted = ok_count_ + failed_count_;
    if (counted > 0 && clock_() - last_flush_ >= kWindow) {
      // Sent under the lock so a summary and the counts of the next window never interleave.
      sink_->show("Tidewell", fmt::format("另有 {} 个文件已处理（成功 {} / 失败 {}）", counted,
                                          ok_count_, failed_count_));
      last_flush_ = clock_();
      ok_count_ = 0;
      failed_count_ = 0;
    }
    if (title.find("failed") != std::string::npos) {
      ++failed_count_;
    } else {
      ++ok_count_;
    }
    // After 3 successes and 1 failure the summary reports 4 (3 / 1); the reset then brings this
    // result's total to 1, so it is shown.
    shown = static_cast<std::uint32_t>(ok_count_ + failed_count_) == 1;
  }
  // Decided under the lock but sent after it, so this call does not hold up other threads'
  // counting.
  if (shown) sink_->show(title, body);
}

}  // namespace tw
