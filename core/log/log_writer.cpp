#include "core/log/log_writer.hpp"

#include <functional>
#include <vector>

#include "core/log/log_format.hpp"

namespace tw {

LogWriter::LogWriter(std::filesystem::path folder, std::string prefix, LogClock clock,
                     std::size_t capacity, std::size_t byte_capacity)
    : clock_(std::move(clock)),
      file_(std::move(folder), std::move(prefix)),
      queue_(capacity, byte_capacity),
      thread_([this] { run(); }) {}

LogWriter::~LogWriter() {
  queue_.close();
  thread_.join();
}

void LogWriter::run() {
  std::vector<std::string> batch;
  std::string bytes;
  while (queue_.pop_all(batch)) {
    bytes.clear();
    for (const auto& line : batch)
      bytes += line;
    // The date is taken when the lines are written, so a day's first line opens its file.
    const auto now = clock_.now();
    const std::string date = format_date(now, clock_.utc_offset(now));
    if (!date.empty()) file_.append(date, bytes);  // a failed write loses these lines only
    queue_.mark_written(batch.size());
  }
}

}  // namespace tw
