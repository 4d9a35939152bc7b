#include "ifcsplit/ifc_split.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "ifcsplit/entity_reader.h"
#include "ifcsplit/marking.h"
#include "ifcsplit/piece_names.h"
#include "ifcsplit/split_io.h"
#include "platform/files.h"

namespace kiv {
namespace {

constexpr std::string_view kTrailer = "ENDSEC;\nEND-ISO-10303-21;\n";

struct OpenPiece {
  std::string file;
  std::string part_path;
  std::uint32_t elements;
  std::optional<GatherWriter> writer;
};

// Room for rewritten relations between two flushes. A rewrite is never longer
// than its source, so this much room always takes the next one whole.
constexpr std::size_t kRewriteBytes = std::size_t{1} << 20;
// Writing a gigabyte of pieces is mostly the kernel copying bytes into the
// page cache, and that copy runs side by side on several cores: the pieces
// of a batch are shared out among this many workers, each reading the model
// through a window of its own.
constexpr std::size_t kCopyWorkers = 4;
// Each worker's window on the model. Small enough that the workers' windows
// together stay a small part of a model of some tens of megabytes; large
// enough that a reload, which flushes every piece of the worker, is rare.
constexpr std::size_t kCopyWindowBytes = std::size_t{2} << 20;

// Writes every entity that has some of the `bits` into the pieces of those
// bits. Entity texts go to the writers straight from the window: with the one
// newline that follows it in the model, an entity joins the one written
// before it when they stood side by side. An entity longer than the window
// streams through it, so no entity, however large, costs more memory than
// the window.
class CopyPass {
 public:
  CopyPass(const SplitModel& model, std::span<const std::uint32_t> masks,
           std::span<OpenPiece> pieces, std::uint32_t bits, SourceWindow window)
      : model_(model), masks_(masks), pieces_(pieces), bits_(bits), window_(std::move(window)) {
    // The reserve keeps the text from moving while writers point into it.
    rewritten_.reserve(kRewriteBytes);
  }

  Result<void> run() {
    const EntityTable& table = model_.table;
    std::uint64_t end = 0;
    for (std::uint32_t e = 0; e < table.size(); ++e) {
      const std::uint64_t offset = end + table.gap(e);
      const std::uint64_t length = table.length(e);
      end = offset + length;
      const std::uint32_t marks = masks_[e] & bits_;
      if (marks == 0) continue;
      const bool relation = model_.flags[table.type(e)] & kRelationType;
      Result<void> copied;
      if (length <= kCopyWindowBytes) {
        copied = copy(offset, static_cast<std::size_t>(length), marks, relation);
      } else if (relation) {
        copied = stream_relation(offset, length, marks);
      } else {
        copied = stream(offset, length, marks);
      }
      if (!copied) return copied;
    }
    return flush_all();
  }

 private:
  static constexpr std::string_view kNewline = "\n";

  Result<void> flush_all() {
    for (std::uint32_t rest = bits_; rest != 0; rest &= rest - 1) {
      if (auto flushed = pieces_[__builtin_ctz(rest)].writer->flush(); !flushed) return flushed;
    }
    rewritten_.clear();
    return {};
  }

  Result<void> flush_if_full(GatherWriter& writer) {
    return writer.full() ? writer.flush() : Result<void>{};
  }

  // An entity that fits the window.
  Result<void> copy(std::uint64_t offset, std::size_t length, std::uint32_t marks, bool relation) {
    if (!window_.holds(offset, length)) {
      if (auto flushed = flush_all(); !flushed) return flushed;
      if (auto loaded = window_.load(offset, length); !loaded) return loaded;
    }
    const std::string_view text = window_.view(offset, length);
    const bool newline_follows =
        window_.holds(offset, length + 1) && window_.view(offset + length, 1) == kNewline;
    for (std::uint32_t rest = marks; rest != 0; rest &= rest - 1) {
      const auto j = static_cast<std::uint32_t>(__builtin_ctz(rest));
      GatherWriter& writer = *pieces_[j].writer;
      bool written = false;
      if (relation) {
        if (rewritten_.capacity() - rewritten_.size() < length) {
          if (auto flushed = flush_all(); !flushed) return flushed;
          rewritten_.reserve(length);
        }
        const std::size_t from = rewritten_.size();
        rewrite_relation(model_, text, masks_, std::uint32_t{1} << j, rewritten_);
        if (rewritten_.size() - from < length) {
          writer.add(std::string_view(rewritten_).substr(from));
          writer.add(kNewline);
          written = true;
        } else {
          // Nothing was taken out: the source bytes are the same text.
          rewritten_.resize(from);
        }
      }
      if (!written && newline_follows) {
        writer.add(window_.view(offset, length + 1));
      } else if (!written) {
        writer.add(text);
        writer.add(kNewline);
      }
      if (auto flushed = flush_if_full(writer); !flushed) return flushed;
    }
    return {};
  }

  // An entity longer than the window, a window's worth at a time into every
  // piece that takes it.
  Result<void> stream(std::uint64_t offset, std::uint64_t length, std::uint32_t marks) {
    if (auto flushed = flush_all(); !flushed) return flushed;
    for (std::uint64_t at = offset; at < offset + length;) {
      const auto size =
          static_cast<std::size_t>(std::min<std::uint64_t>(kCopyWindowBytes, offset + length - at));
      if (auto loaded = window_.load(at, size); !loaded) return loaded;
      for (std::uint32_t rest = marks; rest != 0; rest &= rest - 1) {
        GatherWriter& writer = *pieces_[__builtin_ctz(rest)].writer;
        writer.add(window_.view(at, size));
        if (auto flushed = writer.flush(); !flushed) return flushed;
      }
      at += size;
    }
    for (std::uint32_t rest = marks; rest != 0; rest &= rest - 1) {
      pieces_[__builtin_ctz(rest)].writer->add(kNewline);
    }
    return {};
  }

  // A relation longer than the window, rewritten for one piece after the
  // other, each time a window's worth at a time.
  Result<void> stream_relation(std::uint64_t offset, std::uint64_t length, std::uint32_t marks) {
    if (auto flushed = flush_all(); !flushed) return flushed;
    for (std::uint32_t rest = marks; rest != 0; rest &= rest - 1) {
      const auto j = static_cast<std::uint32_t>(__builtin_ctz(rest));
      GatherWriter& writer = *pieces_[j].writer;
      RelationRewriter rewriter(model_, masks_, std::uint32_t{1} << j);
      for (std::uint64_t at = offset; at < offset + length;) {
        const auto size = static_cast<std::size_t>(
            std::min<std::uint64_t>(kCopyWindowBytes, offset + length - at));
        if (auto loaded = window_.load(at, size); !loaded) return loaded;
        const bool last = at + size == offset + length;
        const std::size_t taken = rewriter.feed(window_.view(at, size), last, rewritten_);
        if (taken == 0 && !last) return fail(reference_too_long(offset));
        writer.add(rewritten_);
        if (auto flushed = writer.flush(); !flushed) return flushed;
        rewritten_.clear();
        at += taken;
      }
      rewriter.finish(rewritten_);
      writer.add(rewritten_);
      writer.add(kNewline);
      if (auto flushed = writer.flush(); !flushed) return flushed;
      rewritten_.clear();
    }
    return {};
  }

  // A reference whose digits fill a whole window cannot be judged; the
  // failure names the relation by its id.
  std::string reference_too_long(std::uint64_t offset) {
    std::string id = "#";
    if (window_.load(offset, kIdBytes)) {
      for (const char c : window_.view(offset + 1, kIdBytes - 1)) {
        if (c == '=') break;
        if (c >= '0' && c <= '9') id += c;
      }
    }
    return "entity " + id + " holds a reference too long to copy";
  }
  static constexpr std::size_t kIdBytes = 64;

  const SplitModel& model_;
  std::span<const std::uint32_t> masks_;
  std::span<OpenPiece> pieces_;
  std::uint32_t bits_;
  SourceWindow window_;
  // Rewritten relations wait here for their flush.
  std::string rewritten_;
};

// Runs in a thread of its own, so a failed allocation ends it with an error
// here rather than escaping the thread.
Result<void> copy_pass(const SplitModel& model, const std::string& source,
                       std::span<const std::uint32_t> masks, std::span<OpenPiece> pieces,
                       std::uint32_t bits) {
  try {
    auto window = SourceWindow::open(source, kCopyWindowBytes);
    if (!window) return std::unexpected(window.error());
    CopyPass pass(model, masks, pieces, bits, std::move(*window));
    return pass.run();
  } catch (const std::bad_alloc&) {
    return fail_os(ENOMEM);
  }
}

// Runs the copy pass of a batch of `count` pieces on up to kCopyWorkers
// threads; answers the first worker's failure, if any.
Result<void> copy_batch(const SplitModel& model, const std::string& source,
                        std::span<const std::uint32_t> masks, std::span<OpenPiece> pieces) {
  const std::size_t workers = std::min(kCopyWorkers, pieces.size());
  std::vector<Result<void>> results(workers);
  std::vector<std::thread> threads;
  // Reserved before any thread starts: a failing allocation must not leave
  // a running thread without its handle.
  threads.reserve(workers);
  for (std::size_t w = 0; w < workers; ++w) {
    std::uint32_t bits = 0;
    for (std::size_t j = w; j < pieces.size(); j += workers) bits |= std::uint32_t{1} << j;
    auto work = [&, w, bits] { results[w] = copy_pass(model, source, masks, pieces, bits); };
    if (w + 1 == workers) {
      work();
      continue;
    }
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      work();  // no thread to be had: this one does the share itself
    } catch (const std::bad_alloc&) {
      work();
    }
  }
  for (auto& thread : threads) thread.join();
  for (auto& result : results) {
    if (!result) return result;
  }
  return {};
}

Result<Piece> finish_piece(OpenPiece& piece, const std::string& folder, const std::string& name) {
  piece.writer->add(kTrailer);
  if (auto closed = piece.writer->close(); !closed) return std::unexpected(closed.error());
  auto info = platform::path_info(piece.part_path, /*follow=*/true);
  if (!info) return fail_os(info.error());
  if (auto renamed = platform::rename_replace(piece.part_path, folder + "/" + piece.file);
      !renamed) {
    return fail_os(renamed.error());
  }
  return Piece{piece.file, name, piece.elements, info->size};
}

// The split, with the ".part" files of the batch being written in `parts`.
Result<std::vector<Piece>> split_into(const std::string& source, const std::string& output_folder,
                                      std::vector<std::string>& parts) {
  auto table = read_entity_table(source);
  if (!table) return std::unexpected(table.error());
  const std::vector<std::uint8_t> flags = type_flags(*table);
  const RelationIndex relations = classify_relations(*table, flags);
  UnitAssignment assignment = assign_units(*table, relations, flags);

  auto names_source = platform::open_file(source, platform::OpenMode::kRead);
  if (!names_source) return fail_os(names_source.error());
  for (std::uint32_t unit : assignment.units) {
    assignment.names.push_back(unit_name(*names_source, table->record(unit)));
  }
  if (auto made = platform::make_dirs(output_folder); !made) return fail_os(made.error());

  std::vector<Piece> result;
  const SplitModel model{*table, relations, assignment, flags};
  const std::vector<std::uint32_t> elements = element_counts(model);
  PodBuffer<std::uint32_t> masks;
  const std::size_t unit_count = assignment.units.size();
  for (std::size_t first = 0; first < unit_count; first += kBatchUnits) {
    const std::size_t count = std::min(kBatchUnits, unit_count - first);
    masks.assign_zeroed(table->size());
    mark_units(model, first, count, masks.view());

    std::vector<OpenPiece> pieces;
    pieces.reserve(count);
    parts.clear();
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t k = first + j;
      OpenPiece piece{piece_file_name(static_cast<std::uint32_t>(k + 1), assignment.names[k]), "",
                      elements[k], std::nullopt};
      piece.part_path = output_folder + "/" + piece.file + ".part";
      parts.push_back(piece.part_path);
      auto writer = GatherWriter::create(piece.part_path);
      if (!writer) return std::unexpected(writer.error());
      writer->add(table->header);
      piece.writer.emplace(std::move(*writer));
      pieces.push_back(std::move(piece));
    }
    if (auto copied = copy_batch(model, source, masks.view(), pieces); !copied) {
      return std::unexpected(copied.error());
    }
    for (std::size_t j = 0; j < count; ++j) {
      auto piece = finish_piece(pieces[j], output_folder, assignment.names[first + j]);
      if (!piece) return std::unexpected(piece.error());
      result.push_back(std::move(*piece));
    }
  }
  parts.clear();
  return result;
}

}  // namespace

Result<std::vector<Piece>> ifc_split(const std::string& source, const std::string& output_folder) {
  std::vector<std::string> parts;
  Result<std::vector<Piece>> result;
  try {
    parts.reserve(kBatchUnits);
    result = split_into(source, output_folder, parts);
  } catch (const std::bad_alloc&) {
    result = fail_os(ENOMEM);
  }
  // Everything the split took is freed by now (a copy worker that ran out
  // answered ENOMEM); files half written for want of memory are of no use to
  // anyone.
  if (!result && result.error() == CommandError::os(ENOMEM)) {
    for (const std::string& part : parts) (void)platform::remove_file(part);
  }
  return result;
}

}  // namespace kiv
