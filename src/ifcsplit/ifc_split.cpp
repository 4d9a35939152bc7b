#include "ifcsplit/ifc_split.h"

#include <algorithm>
#include <optional>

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
  std::optional<BufferedWriter> writer;
};

// Writes every marked entity of the batch into the pieces whose bits it has.
Result<void> copy_pass(const SplitModel& model, const std::string& source,
                       std::span<const std::uint32_t> masks, std::vector<OpenPiece>& pieces) {
  auto reader = SequentialReader::open(source, kReadBufferBytes);
  if (!reader) return std::unexpected(reader.error());
  const EntityTable& table = model.table;
  std::string scratch;
  std::string rewritten;
  std::uint64_t end = 0;
  for (std::uint32_t e = 0; e < table.size(); ++e) {
    const std::uint64_t offset = end + table.gap(e);
    end = offset + table.length(e);
    const std::uint32_t marks = masks[e];
    if (marks == 0) continue;
    auto text = reader->read(offset, table.length(e), scratch);
    if (!text) return std::unexpected(text.error());
    const bool relation = model.flags[table.type(e)] & kRelationType;
    for (std::uint32_t rest = marks; rest != 0; rest &= rest - 1) {
      const auto j = static_cast<std::uint32_t>(__builtin_ctz(rest));
      BufferedWriter& writer = *pieces[j].writer;
      std::string_view out = *text;
      if (relation) {
        rewritten.clear();
        rewrite_relation(model, *text, masks, std::uint32_t{1} << j, rewritten);
        out = rewritten;
      }
      if (auto w = writer.write(out); !w) return w;
      if (auto w = writer.write("\n"); !w) return w;
    }
  }
  return {};
}

Result<Piece> finish_piece(OpenPiece& piece, const std::string& folder, const std::string& name) {
  if (auto w = piece.writer->write(kTrailer); !w) return std::unexpected(w.error());
  if (auto closed = piece.writer->close(); !closed) return std::unexpected(closed.error());
  auto info = platform::path_info(piece.part_path, /*follow=*/true);
  if (!info) return fail_os(info.error());
  if (auto renamed = platform::rename_replace(piece.part_path, folder + "/" + piece.file);
      !renamed) {
    return fail_os(renamed.error());
  }
  return Piece{piece.file, name, piece.elements, info->size};
}

}  // namespace

Result<std::vector<Piece>> ifc_split(const std::string& source, const std::string& output_folder) {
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
  std::vector<std::uint32_t> masks;
  std::vector<std::unique_ptr<std::uint8_t[]>> spare_buffers;
  const std::size_t unit_count = assignment.units.size();
  for (std::size_t first = 0; first < unit_count; first += kBatchUnits) {
    const std::size_t count = std::min(kBatchUnits, unit_count - first);
    masks.assign(table->size(), 0);
    mark_units(model, first, count, masks);

    std::vector<OpenPiece> pieces;
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t k = first + j;
      OpenPiece piece{piece_file_name(static_cast<std::uint32_t>(k + 1), assignment.names[k]), "",
                      elements[k], std::nullopt};
      piece.part_path = output_folder + "/" + piece.file + ".part";
      std::unique_ptr<std::uint8_t[]> reuse;
      if (!spare_buffers.empty()) {
        reuse = std::move(spare_buffers.back());
        spare_buffers.pop_back();
      }
      auto writer = BufferedWriter::create(piece.part_path, kPieceBufferBytes, std::move(reuse));
      if (!writer) return std::unexpected(writer.error());
      if (auto w = writer->write(table->header); !w) return std::unexpected(w.error());
      piece.writer.emplace(std::move(*writer));
      pieces.push_back(std::move(piece));
    }
    if (auto copied = copy_pass(model, source, masks, pieces); !copied) {
      return std::unexpected(copied.error());
    }
    for (std::size_t j = 0; j < count; ++j) {
      auto piece = finish_piece(pieces[j], output_folder, assignment.names[first + j]);
      if (!piece) return std::unexpected(piece.error());
      spare_buffers.push_back(pieces[j].writer->take_buffer());
      result.push_back(std::move(*piece));
    }
  }
  return result;
}

}  // namespace kiv
