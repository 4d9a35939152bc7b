// libFuzzer target: the storey splitter on random models, checked against
// itself and against plain readings of its rules.
//
// The input drives a generator of models in the shape of real ones
// (storeys, spaces and buildings, elements, openings, placements, property
// sets, styled items and the relations between them), with blanks and line
// breaks around commas, nested lists, references inside strings, ids past
// 2^31, ids that are defined twice or never, and comments. One relation may
// carry raw input bytes as its arguments. For every model:
// - each relation is rewritten for each unit whole and in chunks of sizes the
//   input gives, and both must equal a plain token-by-token rewrite;
// - the model is split into a folder on tmpfs, and every piece must be the
//   header, the entities its unit's bit marks in file order (relations
//   rewritten, all else byte for byte) and the trailer; read again, it holds
//   as many entities, has no empty list element that its source entity did
//   not have, holds every entity that belongs to no unit and that any of its
//   entities references, and every entity that its relations reference by a
//   plain scan of their text (where the model defines the id). References to
//   another unit's entities from an entity that is not a relation stay as
//   the model has them.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ifcsplit/entity_reader.h"
#include "ifcsplit/ifc_split.h"
#include "ifcsplit/marking.h"

namespace {

namespace fs = std::filesystem;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

constexpr std::string_view kHeader =
    "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n";
constexpr std::string_view kTrailer = "ENDSEC;\nEND-ISO-10303-21;\n";

// ---------------------------------------------------------------- the model

enum Kind { kStorey, kSpace, kBuilding, kElement, kOpening, kOther, kStyle, kKinds };

struct Planned {
  Kind kind;
  std::string id;  // "#123"
};

class Generator {
 public:
  explicit Generator(FuzzedDataProvider& p) : p_(p) {}

  std::string model() {
    const int counts[kKinds] = {p_.ConsumeIntegralInRange(1, 4), p_.ConsumeIntegralInRange(0, 2),
                                p_.ConsumeIntegralInRange(0, 1), p_.ConsumeIntegralInRange(0, 8),
                                p_.ConsumeIntegralInRange(0, 2), p_.ConsumeIntegralInRange(0, 6),
                                p_.ConsumeIntegralInRange(0, 2)};
    for (int k = 0; k < kKinds; ++k) {
      for (int i = 0; i < counts[k]; ++i) planned_.push_back({static_cast<Kind>(k), next_id()});
    }
    std::vector<std::string> texts;
    for (const Planned& e : planned_) texts.push_back(e.id + "=" + body(e.kind));
    const int relations = p_.ConsumeIntegralInRange(0, 10);
    for (int i = 0; i < relations; ++i) texts.push_back(next_id() + "=" + relation());
    if (p_.ConsumeBool()) {
      // Raw bytes as arguments, without the bytes that would end the entity.
      std::string raw = p_.ConsumeRandomLengthString(64);
      std::erase(raw, ';');
      texts.push_back(next_id() + "=IFCRELX(" + raw + ");");
    }
    // File order: a rotation and a few swaps of the list.
    for (int i = p_.ConsumeIntegralInRange(0, 12); i > 0 && texts.size() > 1; --i) {
      std::swap(texts[p_.ConsumeIntegralInRange<std::size_t>(0, texts.size() - 1)],
                texts[p_.ConsumeIntegralInRange<std::size_t>(0, texts.size() - 1)]);
    }
    std::string out(kHeader);
    for (const std::string& text : texts) {
      out += text;
      switch (p_.ConsumeIntegralInRange(0, 7)) {
        case 0:
          out += "\r\n";
          break;
        case 1:
          out += "\n/* #1=IFCWALL(#2); */\n";
          break;
        case 2:
          out += " \n";
          break;
        default:
          out += "\n";
          break;
      }
    }
    return out + std::string(kTrailer);
  }

 private:
  std::string next_id() {
    static const char* kFar[] = {"2147483647", "2147483648", "3000000000", "4294967295",
                                 "99999999999"};
    switch (p_.ConsumeIntegralInRange(0, 15)) {
      case 0:
        return std::string("#") + kFar[p_.ConsumeIntegralInRange(0, 4)];
      case 1:
        if (!planned_.empty()) {
          return planned_[p_.ConsumeIntegralInRange<std::size_t>(0, planned_.size() - 1)].id;
        }
        break;
      default:
        break;
    }
    return "#" + std::to_string(++serial_);
  }

  // Any planned entity, mostly of the kind asked for.
  std::string ref(Kind kind) {
    if (planned_.empty() || p_.ConsumeIntegralInRange(0, 15) == 0) {
      return p_.ConsumeBool() ? "#999999" : "#" + std::to_string(serial_ + 1);
    }
    std::vector<std::size_t> of_kind;
    for (std::size_t i = 0; i < planned_.size(); ++i) {
      if (planned_[i].kind == kind) of_kind.push_back(i);
    }
    if (of_kind.empty() || p_.ConsumeIntegralInRange(0, 5) == 0) {
      return planned_[p_.ConsumeIntegralInRange<std::size_t>(0, planned_.size() - 1)].id;
    }
    return planned_[of_kind[p_.ConsumeIntegralInRange<std::size_t>(0, of_kind.size() - 1)]].id;
  }

  std::string comma() {
    static const char* kCommas[] = {",", ",", ",", ", ", " ,", " , ", ",\n  ", "\t,\t", ",\r\n"};
    return kCommas[p_.ConsumeIntegralInRange(0, 8)];
  }

  // A list of references, sometimes with a string, an unresolved id or a
  // nested list among them.
  std::string list(Kind kind, int depth = 0) {
    std::string out = "(";
    if (p_.ConsumeIntegralInRange(0, 6) == 0) out += " ";
    const int n = p_.ConsumeIntegralInRange(0, 5);
    for (int i = 0; i < n; ++i) {
      if (i > 0) out += comma();
      switch (p_.ConsumeIntegralInRange(0, 11)) {
        case 0:
          out += "'#3, ''#4'''";
          break;
        case 1:
          out += depth < 2 ? list(kind, depth + 1) : ref(kind);
          break;
        default:
          out += ref(kind);
          break;
      }
    }
    if (p_.ConsumeIntegralInRange(0, 6) == 0) out += " ";
    return out + ")";
  }

  std::string name() {
    static const char* kNames[] = {"'Level 1'", "'A / B'",      "'It''s #5'",
                                   "$",         "'Erdgeschoß'", "IFCLABEL('x')"};
    return kNames[p_.ConsumeIntegralInRange(0, 5)];
  }

  std::string body(Kind kind) {
    switch (kind) {
      case kStorey:
        return "IFCBUILDINGSTOREY('g'," + ref(kOther) + "," + name() + ",$,$," + ref(kOther) +
               ",$,$,.ELEMENT.,0.);";
      case kSpace:
        return "IFCSPACE('g'," + ref(kOther) + "," + name() + ",$,$,$,$,$,.ELEMENT.);";
      case kBuilding:
        return "IFCBUILDING('g',$," + name() + ",$,$,$,$,$,.ELEMENT.,$,$,$);";
      case kElement:
        // Now and then an element names another element directly.
        return std::string(p_.ConsumeBool() ? "IFCWALL" : "IFCDOOR") + "('g'," + ref(kOther) +
               ",'w',$,$," + ref(kOther) + "," +
               ref(p_.ConsumeIntegralInRange(0, 4) ? kOther : kElement) + ",$);";
      case kOpening:
        return "IFCOPENINGELEMENT('o',$,$,$,$," + ref(kOther) + ",$,$);";
      case kOther:
        return p_.ConsumeBool() ? "IFCLOCALPLACEMENT(" + ref(kOther) + "," + ref(kOther) + ");"
                                : "IFCPROPERTYSET('p',$,'P',$," + list(kOther) + ");";
      case kStyle:
        return "IFCSTYLEDITEM(" + ref(kOther) + "," + list(kOther) + ",$);";
      default:
        return "IFCX();";
    }
  }

  std::string relation() {
    switch (p_.ConsumeIntegralInRange(0, 5)) {
      case 0:
      case 1: {
        const Kind structure = p_.ConsumeIntegralInRange(0, 3) ? kStorey
                               : p_.ConsumeBool()              ? kSpace
                                                               : kBuilding;
        return "IFCRELCONTAINEDINSPATIALSTRUCTURE('c'," + ref(kOther) + ",$,$," + list(kElement) +
               comma() + ref(structure) + ");";
      }
      case 2: {
        const Kind whole = p_.ConsumeBool() ? kBuilding : kStorey;
        return "IFCRELAGGREGATES('a',$,$,$," + ref(whole) + comma() +
               list(whole == kBuilding ? kStorey : kSpace) + ");";
      }
      case 3:
        return "IFCRELVOIDSELEMENT('v'," + ref(kOther) + "," + ref(kElement) + comma() +
               ref(kOpening) + ");";
      case 4:
        return "IFCRELDEFINESBYPROPERTIES('d',$,$,$," + list(kElement) + comma() + ref(kOther) +
               ");";
      default:
        return "IFCRELASSOCIATESMATERIAL('m',$,$,$,(" + list(kElement) + comma() + ref(kElement) +
               ")," + ref(kOther) + ");";
    }
  }

  FuzzedDataProvider& p_;
  std::vector<Planned> planned_;
  unsigned serial_ = 0;
};

// ------------------------------------------------------ the plain rewrite

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Takes the last comma of the separators that end `out` away, with the
// white space on both sides of it.
void drop_comma_before(std::string& out) {
  const std::size_t last = out.find_last_not_of(" \t\n\f\r,");
  const std::size_t tail = last == std::string::npos ? 0 : last + 1;
  const std::size_t comma = out.rfind(',');
  if (comma == std::string::npos || comma < tail) return;
  std::size_t from = comma;
  while (from > tail && is_blank(out[from - 1])) --from;
  out.resize(from);
}

// The rewrite read token by token: strings, references, runs of separators
// (commas and white space) and everything else. A cut reference takes the
// first comma of the separators after it, with the white space before and
// after that comma; with no comma there, the last comma of the separators
// before it, with the white space around that one.
std::string plain_rewrite(const kiv::SplitModel& model, std::string_view text,
                          const std::vector<std::uint32_t>& masks, std::uint32_t bit) {
  std::string out;
  bool cut_before = false;  // the token before was a cut reference
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    std::size_t end = i + 1;
    if (c == ',' || is_blank(c)) {
      while (end < text.size() && (text[end] == ',' || is_blank(text[end]))) ++end;
      std::string_view run = text.substr(i, end - i);
      const std::size_t comma = run.find(',');
      if (cut_before && comma != std::string_view::npos) {
        std::size_t after = comma + 1;
        while (after < run.size() && is_blank(run[after])) ++after;
        run.remove_prefix(after);
      } else if (cut_before) {
        drop_comma_before(out);
      }
      out.append(run);
      cut_before = false;
      i = end;
      continue;
    }
    // Any other token after a cut reference: it had no comma after it.
    if (cut_before) drop_comma_before(out);
    cut_before = false;
    if (c == '\'') {
      end = text.find('\'', i + 1);
      end = end == std::string_view::npos ? text.size() : end + 1;
    } else if (c == '#' && i > 0) {
      std::uint64_t id = 0;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        id = std::min<std::uint64_t>(id * 10 + static_cast<std::uint64_t>(text[end] - '0'),
                                     0xFFFFFFFFu);
        ++end;
      }
      if (end > i + 1 && kiv::is_foreign_ref(model, id, masks, bit)) {
        cut_before = true;
        i = end;
        continue;
      }
    }
    out.append(text.substr(i, end - i));
    i = end;
  }
  if (cut_before) drop_comma_before(out);
  return out;
}

std::string chunked_rewrite(const kiv::SplitModel& model, std::string_view text,
                            const std::vector<std::uint32_t>& masks, std::uint32_t bit,
                            std::size_t size) {
  kiv::RelationRewriter rewriter(model, masks, bit);
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t n = std::min(size, text.size() - at);
    bool last = at + n == text.size();
    std::size_t taken = rewriter.feed(text.substr(at, n), last, out);
    // A chunk that ends inside a reference's digits takes nothing: it is
    // given again, longer.
    while (taken == 0 && !last) {
      n = std::min(n * 2, text.size() - at);
      last = at + n == text.size();
      taken = rewriter.feed(text.substr(at, n), last, out);
    }
    at += taken;
  }
  rewriter.finish(out);
  return out;
}

// An empty list element outside strings: "(,", ",," or ",)", white space
// allowed between.
bool has_empty_element(std::string_view text) {
  bool in_string = false;
  char before = 0;
  for (const char c : text) {
    if (c == '\'') in_string = !in_string;
    if (in_string || is_blank(c)) continue;
    if ((before == '(' && c == ',') || (before == ',' && (c == ',' || c == ')'))) return true;
    before = c;
  }
  return false;
}

// The ids of the references of an entity text: "#" and digits outside
// strings, saturating, the entity's own id left out.
std::vector<std::uint64_t> plain_refs(std::string_view text) {
  std::vector<std::uint64_t> ids;
  bool in_string = false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '\'') in_string = !in_string;
    if (in_string || text[i] != '#') continue;
    std::uint64_t id = 0;
    std::size_t end = i + 1;
    for (; end < text.size() && text[end] >= '0' && text[end] <= '9'; ++end) {
      id = std::min<std::uint64_t>(id * 10 + static_cast<std::uint64_t>(text[end] - '0'),
                                   0xFFFFFFFFu);
    }
    if (end > i + 1 && text.substr(0, i).find('(') != std::string_view::npos) ids.push_back(id);
  }
  return ids;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The folder the splits go to, removed at the end of the run. Its name has
// no "kiv": the end-to-end tests look for the program's shared memory by that
// name in /dev/shm.
const fs::path& work_dir() {
  // Never destroyed, so that the removal at exit still has it.
  static const fs::path* dir = [] {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const auto* made = new fs::path(base / ("ifc-split-fuzz-" + std::to_string(getpid())));
    std::atexit([] { fs::remove_all(work_dir()); });
    return made;
  }();
  return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  Generator generator(provider);
  const std::string model_text = generator.model();
  const std::size_t chunk = provider.ConsumeIntegralInRange<std::size_t>(1, 48);

  const fs::path dir = work_dir();
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path model_path = dir / "m.ifc";
  {
    std::ofstream out(model_path, std::ios::binary);
    out << model_text;
  }
  auto table = kiv::read_entity_table(model_path.string());
  check(table.has_value(), "the model reads");
  const std::vector<std::uint8_t> flags = kiv::type_flags(*table);
  const kiv::RelationIndex relations = kiv::classify_relations(*table, flags);
  const kiv::UnitAssignment assignment = kiv::assign_units(*table, relations, flags);
  const kiv::SplitModel model{*table, relations, assignment, flags};
  const std::size_t units = assignment.units.size();
  check(units <= 32, "one batch");
  std::vector<std::uint32_t> masks(table->size(), 0);
  kiv::mark_units(model, 0, units, masks);

  const auto text_of = [&](std::uint32_t e) {
    return std::string_view(model_text).substr(table->offset(e), table->length(e));
  };
  const auto is_relation = [&](std::uint32_t e) {
    return (flags[table->type(e)] & kiv::kRelationType) != 0;
  };

  // Whole, chunked and plain rewrites of every relation for every unit.
  for (std::uint32_t e = 0; e < table->size(); ++e) {
    if (!is_relation(e)) continue;
    for (std::size_t j = 0; j < units; ++j) {
      const std::uint32_t bit = std::uint32_t{1} << j;
      std::string whole;
      kiv::rewrite_relation(model, text_of(e), masks, bit, whole);
      check(whole == plain_rewrite(model, text_of(e), masks, bit), "whole rewrite = plain rewrite");
      check(chunked_rewrite(model, text_of(e), masks, bit, chunk) == whole, "chunked = whole");
      check(chunked_rewrite(model, text_of(e), masks, bit, 1) == whole, "bytewise = whole");
    }
  }

  // The split itself.
  const fs::path out = dir / "out";
  auto pieces = kiv::ifc_split(model_path.string(), out.string());
  check(pieces.has_value(), "the split succeeds");
  check(pieces->size() == units, "one piece per unit");
  for (std::size_t j = 0; j < units; ++j) {
    const std::uint32_t bit = std::uint32_t{1} << j;
    std::string expected = table->header;
    std::size_t count = 0;
    std::set<std::uint32_t> wanted;  // ids that must be defined in the piece
    for (std::uint32_t e = 0; e < table->size(); ++e) {
      if (!(masks[e] & bit)) continue;
      ++count;
      std::string text(text_of(e));
      if (is_relation(e)) {
        std::string cut;
        kiv::rewrite_relation(model, text, masks, bit, cut);
        check(has_empty_element(text) || !has_empty_element(cut), "no empty element made");
        text = cut;
      }
      expected += text + "\n";
      for (const kiv::EntityRef ref : kiv::ifc_entity_refs(*table, e)) {
        const std::uint32_t t = table->resolve(ref.id);
        if (t == kiv::kNoEntity) continue;
        if (is_relation(e) ? !kiv::is_foreign_ref(model, ref.id, masks, bit) : !model.relevant(t)) {
          wanted.insert(ref.id);
        }
      }
    }
    expected += kTrailer;
    const fs::path path = out / (*pieces)[j].file;
    const std::string piece = read_all(path);
    check(piece == expected, "piece = marked entities, relations rewritten");
    check(piece.size() == (*pieces)[j].bytes, "byte count");

    auto again = kiv::read_entity_table(path.string());
    check(again.has_value(), "the piece reads");
    check(again->size() == count, "the piece holds its entities");
    for (const std::uint32_t id : wanted) {
      check(again->resolve(id) != kiv::kNoEntity, "referenced entity in the piece");
    }
    // Read by a plain scan, not by the table: a relation names only what the
    // piece holds, where the model defines the id.
    for (std::uint32_t e = 0; e < again->size(); ++e) {
      if (!again->type_name(e).starts_with("IFCREL")) continue;
      const std::string_view text =
          std::string_view(piece).substr(again->offset(e), again->length(e));
      for (const std::uint64_t id : plain_refs(text)) {
        if (table->resolve(id) == kiv::kNoEntity) continue;
        check(again->resolve(id) != kiv::kNoEntity, "a relation names only what the piece holds");
      }
    }
  }
  return 0;
}
