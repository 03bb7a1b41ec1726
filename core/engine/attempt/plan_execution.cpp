#include "core/engine/attempt/plan_execution.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "base/file_name.hpp"
#include "base/utf8.hpp"
#include "core/engine/attempt/attempt_files.hpp"
#include "core/engine/attempt/no_replace.hpp"
#include "core/engine/attempt/placement.hpp"
#include "core/engine/attempt/save_target.hpp"
#include "core/script/action_plan.hpp"
#include "core/script/run_on_file.hpp"
#include "imaging/decode.hpp"
#include "imaging/encode.hpp"
#include "imaging/image_dimensions.hpp"
#include "imaging/image_meta.hpp"
#include "imaging/load_scaled.hpp"
#include "imaging/output_format.hpp"
#include "imaging/probe.hpp"
#include "imaging/scale_size.hpp"
#include "imaging/work_stop.hpp"

namespace tw {

namespace fs = std::filesystem;

namespace {

// The path's components, repeated separators and "." after the first component left out.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const auto& part : path)
    if (!part.empty() && (part != "." || parts.empty())) parts.push_back(part);
  return parts;
}

// Equal component by component, byte for byte: the "is" of the rules below, where
// `same_path` (which also takes two spellings differing in letter case) is "names".
bool is_same(const fs::path& a, const fs::path& b) {
  return components(a) == components(b);
}

std::string file_name_text(const fs::path& path) {
  return path.filename().native();
}

// One attempt's state. `written_` holds every file this attempt wrote, the only files it may
// ever write over or delete.
class Execution {
 public:
  Execution(const Task& task, const fs::path& original, std::uint64_t original_size,
            const PlanEnvironment& env)
      : task_(task),
        original_(original),
        env_(env),
        current_(original),
        current_bytes_(original_size) {}

  void run(const ConvertAction& op);
  void run(const ScaleAction& op);
  void run(const SaveAction& op);

  PlanOutcome finish();
  // After a failed step: nothing this attempt wrote stays.
  void discard() const noexcept { written_.delete_all(env_.log); }

 private:
  ImageMeta probe_current() const;
  DecodedImage load_current() const;
  fs::path place_image(const fs::path& target, const std::vector<std::uint8_t>& bytes);
  void remember(const fs::path& path);
  void replace_current(const fs::path& next);

  const Task& task_;
  const fs::path& original_;
  const PlanEnvironment& env_;
  fs::path current_;
  bool current_saved_ = false;
  std::optional<fs::path> last_saved_;
  std::uint64_t current_bytes_;
  std::optional<std::string> note_;
  // When the current file is a picture this plan encoded (a Convert's or a Scale's, or a Save's
  // copy of one): its format and the bytes written. The plan goes on from these, never from
  // the file, which anyone who can write beside it may have replaced by then (with an AVIF of
  // their own, which nothing else decodes).
  std::optional<OutputFormat> written_format_;
  std::vector<std::uint8_t> written_bytes_;
  AttemptFiles written_;
  // A plan may save under one name many times: each search goes on from the last.
  NameSearchMemory names_;
};

ImageMeta Execution::probe_current() const {
  try {
    return probe_image(current_);
  } catch (const Error& e) {
    throw e.context("Failed to read image metadata");
  }
}

// The current file's picture, upright. The plan's own results carry no EXIF block: their
// pixels are upright already.
DecodedImage Execution::load_current() const {
  if (written_format_) return decode_plan_result(*written_format_, written_bytes_, current_);
  return load_oriented_image(current_, probe_current().orientation);
}

void Execution::remember(const fs::path& path) {
  written_.add(path);
  if (env_.own_writes) env_.own_writes->record(path);
}

// Writes over the current file only when this attempt wrote it; any other target, existing or
// not, gets a new file under the first free name, so no file of anyone else is ever replaced.
fs::path Execution::place_image(const fs::path& target, const std::vector<std::uint8_t>& bytes) {
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  fs::path written;
  if (same_path(target, current_) && written_.contains(current_)) {
    write_atomic(current_, data);
    written = current_;
  } else {
    written = write_new_file(target.parent_path(), file_name_text(target), data, kLastNameNumber,
                             &names_);
  }
  remember(written);
  return written;
}

void Execution::replace_current(const fs::path& next) {
  if (!is_same(current_, original_) && !current_saved_ && !is_same(current_, next) &&
      written_.contains(current_)) {
    ::unlink(current_.c_str());  // a left-over intermediate is harmless
  }
  current_ = next;
  current_saved_ = false;
}

void Execution::run(const ConvertAction& op) {
  // Handed over: an AVIF encode frees the RGB picture once it holds it as YUV.
  EncodedImage encoded = encode_image(load_current(), op.format, op.quality, op.max_kb);
  if (encoded.quality < op.quality)
    note_ = fmt::format("Target size not reached, quality reduced to {}", encoded.quality);

  fs::path target = current_.parent_path() /
                    with_extension(file_name_text(current_), output_format_name(op.format));
  // Converting x.webp to WebP must not write over the original: x-1.webp is taken instead.
  if (same_path(target, current_) && is_same(current_, original_))
    target = current_.parent_path() / file_name_text(current_);
  const fs::path written = place_image(target, encoded.bytes);
  replace_current(written);
  current_bytes_ = encoded.bytes.size();
  last_saved_.reset();
  written_format_ = op.format;
  written_bytes_ = std::move(encoded.bytes);
}

void Execution::run(const ScaleAction& op) {
  const ScaleLimits limits{op.max_edge, op.max_width, op.max_height};
  const unsigned threads = std::max(1u, env_.resize_threads);
  std::optional<DecodedImage> scaled;
  if (written_format_) {
    scaled = scale_picture(load_current(), limits, threads);
  } else {
    const ImageMeta meta = probe_current();
    scaled = load_scaled_image(current_, meta.orientation, Dimensions{meta.width, meta.height},
                               limits, threads);
  }
  if (!scaled) return;
  EncodedImage encoded = encode_image(*scaled, OutputFormat::WebP, 90, std::nullopt);

  const std::string name = file_name_text(current_);
  fs::path target = current_.parent_path() / with_extension(name, "webp");
  if (same_path(target, current_) || same_path(target, original_))
    target =
        current_.parent_path() / fmt::format("{}-scaled.{}", split_file_name(name).stem, "webp");
  const fs::path written = place_image(target, encoded.bytes);
  replace_current(written);
  current_bytes_ = encoded.bytes.size();
  last_saved_.reset();
  written_format_ = OutputFormat::WebP;
  written_bytes_ = std::move(encoded.bytes);
}

void Execution::run(const SaveAction& op) {
  const fs::path folder = save_folder(task_.output, op.dir);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec)
    throw Error::from_code(ec).context("Failed to create output directory: " +
                                       path_to_text(folder));
  const std::string current_name = file_name_text(current_);
  const std::string stem = save_stem(current_name, op.name);
  const auto extension = split_file_name(current_name).extension;
  if (!extension) throw Error("current buffer has no extension to determine the output file name");
  const std::string final_name = fmt::format("{}.{}", stem, *extension);

  fs::path destination = folder / final_name;
  if (same_path(destination, current_)) {
    destination = current_;
  } else if (written_format_) {
    const std::string_view bytes(reinterpret_cast<const char*>(written_bytes_.data()),
                                 written_bytes_.size());
    destination = write_new_file(folder, final_name, bytes, kLastNameNumber, &names_);
    remember(destination);
  } else {
    const std::string bytes =
        with_context("Failed to read current buffer: " + path_to_text(current_),
                     [&] { return read_file(current_, FinalLink::refuse); });
    destination = write_new_file(folder, final_name, bytes, kLastNameNumber, &names_);
    remember(destination);
  }
  struct stat st {};
  if (::stat(destination.c_str(), &st) == 0)
    current_bytes_ = static_cast<std::uint64_t>(st.st_size);
  replace_current(destination);
  current_saved_ = true;
  last_saved_ = destination;
}

PlanOutcome Execution::finish() {
  std::optional<fs::path> archived;
  if (!is_same(current_, original_)) {
    try {
      archived = move_into_reserved(task_.watch, kOriginalsDirName, original_);
      write_engine_log(env_.log, "INFO", "Original archived: " + path_to_text(*archived));
    } catch (const Error& e) {
      write_engine_log(env_.log, "ERROR",
                       fmt::format("Failed to archive original ({} left in place, may be "
                                   "re-processed): {}",
                                   path_to_text(original_), e.full()));
    }
  }
  return PlanOutcome{original_, last_saved_.value_or(current_), note_, current_bytes_, archived};
}

}  // namespace

PlanResult execute_plan(const Task& task, std::string_view script, const FileInfo& file,
                        const fs::path& original, std::uint64_t original_size,
                        const PlanEnvironment& environment) {
  std::optional<ActionPlan> plan = run_on_file(script, file, environment.script_services);
  if (!plan) return std::nullopt;
  const bool has_save = std::any_of(plan->begin(), plan->end(), [](const Action& action) {
    return std::holds_alternative<SaveAction>(action);
  });
  if (!has_save) plan->emplace_back(std::in_place_type<SaveAction>);

  Execution execution(task, original, original_size, environment);
  try {
    // An attempt told to stop (its CPU time is up) starts no further operation.
    for (const Action& action : *plan) {
      check_work_stop();
      std::visit([&](const auto& op) { execution.run(op); }, action);
    }
  } catch (...) {
    execution.discard();
    throw;
  }
  return execution.finish();
}

}  // namespace tw
