#include "ifcsplit/marking.h"

namespace kiv {

void ifc_mark_spread(const SplitModel& model, std::vector<std::uint32_t>& work,
                     std::span<std::uint32_t> masks) {
  while (!work.empty()) {
    const std::uint32_t e = work.back();
    work.pop_back();
    const std::uint32_t marks = masks[e];
    for (const EntityRef ref : ifc_entity_refs(model.table, e)) {
      const std::uint32_t t = model.table.resolve(ref.id);
      if (t == kNoEntity) continue;
      const std::uint32_t added = marks & ~masks[t];
      if (added == 0 || model.relevant(t)) continue;
      masks[t] |= added;
      work.push_back(t);
    }
  }
}

void mark_units(const SplitModel& model, std::size_t first_unit, std::size_t count,
                std::span<std::uint32_t> masks) {
  const EntityTable& table = model.table;
  const std::uint32_t batch_bits =
      count >= kBatchUnits ? 0xFFFFFFFFu : (std::uint32_t{1} << count) - 1;
  std::vector<std::uint32_t> work;

  // Seeds: the units' own entities, then the chain of wholes above each unit.
  const auto& home = model.assignment.home;
  for (std::uint32_t e = 0; e < table.size(); ++e) {
    const std::size_t j = static_cast<std::size_t>(home[e]) - first_unit;
    if (home[e] == kNoHome || j >= count) continue;
    masks[e] |= std::uint32_t{1} << j;
    work.push_back(e);
  }
  for (std::size_t j = 0; j < count; ++j) {
    const std::uint32_t unit = model.assignment.units[first_unit + j];
    const std::uint32_t bit = std::uint32_t{1} << j;
    FlatMap32 taken;
    for (std::uint32_t whole = model.relations.whole_of(unit);
         whole != kNoEntity && whole != unit && taken.set_if_absent(whole, 1);
         whole = model.relations.whole_of(whole)) {
      masks[whole] |= bit;
      work.push_back(whole);
    }
  }

  // Relations that touch a unit and name no other unit's entity directly.
  for (std::uint32_t r : model.relations.relations) {
    std::uint32_t touched = 0;
    std::uint32_t blocked = 0;
    for (const EntityRef ref : ifc_entity_refs(table, r)) {
      const std::uint32_t t = table.resolve(ref.id);
      if (t == kNoEntity || !model.relevant(t)) continue;
      touched |= masks[t];
      if (!ref.list) blocked |= ~masks[t];
    }
    const std::uint32_t add = touched & ~blocked & batch_bits;
    if (add == 0) continue;
    masks[r] |= add;
    work.push_back(r);
  }
  ifc_mark_spread(model, work, masks);

  // Styled items of anything a piece now holds, with their styles.
  for (std::uint32_t s : model.relations.styled_items) {
    std::uint32_t add = 0;
    for (const EntityRef ref : ifc_entity_refs(table, s)) {
      const std::uint32_t t = table.resolve(ref.id);
      if (t != kNoEntity) add |= masks[t];
    }
    add &= batch_bits;
    if (add == 0) continue;
    masks[s] |= add;
    work.push_back(s);
  }
  ifc_mark_spread(model, work, masks);
}

bool is_foreign_ref(const SplitModel& model, std::uint64_t id, std::span<const std::uint32_t> masks,
                    std::uint32_t bit) {
  const std::uint32_t t = model.table.resolve(id);
  return t != kNoEntity && model.relevant(t) && !(masks[t] & bit);
}

void rewrite_relation(const SplitModel& model, std::string_view text,
                      std::span<const std::uint32_t> masks, std::uint32_t bit, std::string& out) {
  RelationRewriter rewriter(model, masks, bit);
  rewriter.feed(text, /*last=*/true, out);
  rewriter.finish(out);
}

namespace {

// Separators held back at most; a real relation has a few between two
// references.
constexpr std::size_t kMaxHeld = 65536;

// The DATA section's white space.
constexpr bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
constexpr bool is_separator(char c) { return c == ',' || is_blank(c); }

}  // namespace

void RelationRewriter::hold(std::string_view separators, std::string& out) {
  held_ += separators;
  // Only the last few separators can be taken back in any real text;
  // holding all of a run of millions would cost memory without bound.
  if (held_.size() > kMaxHeld) {
    const std::size_t keep = kMaxHeld / 2;
    out.append(held_, 0, held_.size() - keep);
    held_.erase(0, held_.size() - keep);
  }
}

void RelationRewriter::cut_comma_before(std::string& out) {
  const std::size_t comma = held_.rfind(',');
  if (comma != std::string::npos) {
    // Only white space follows the last comma.
    std::size_t from = comma;
    while (from > 0 && is_blank(held_[from - 1])) --from;
    held_.resize(from);
  }
  after_cut_ = AfterCut::kNone;
  hold(pending_, out);
  pending_.clear();
}

std::size_t RelationRewriter::feed(std::string_view chunk, bool last, std::string& out) {
  // The string flag lives in a local while the bytes are read: writes into
  // `out` could alias the member and would make the compiler reload it.
  bool in_string = in_string_;
  const std::size_t n = chunk.size();
  std::size_t run = 0;  // start of the bytes that are copied as they stand
  // Writes what is held back and the bytes from `run` to `end`.
  const auto copy_run = [&](std::size_t end) {
    if (end == run) return;
    if (!held_.empty()) {
      out += held_;
      held_.clear();
    }
    out.append(chunk.substr(run, end - run));
    run = end;
  };
  // The same, but the separators those bytes end with are held back: a cut
  // may take a comma among them. Separators are copied with the bytes around
  // them and looked at only here, at a cut reference and at a chunk's end.
  const auto copy_run_holding = [&](std::size_t end) {
    std::size_t from = end;
    while (from > run && is_separator(chunk[from - 1])) --from;
    copy_run(from);
    hold(chunk.substr(from, end - from), out);
    run = end;
  };
  std::size_t i = 0;
  while (i < n) {
    const char c = chunk[i];
    if (after_cut_ != AfterCut::kNone) {
      if (is_blank(c)) {
        if (after_cut_ == AfterCut::kCut) {
          pending_ += c;
          // Beyond the bound the white space stays whatever follows it.
          if (pending_.size() > kMaxHeld) {
            hold(pending_, out);
            pending_.clear();
          }
        }
        run = ++i;
        continue;
      }
      if (c == ',' && after_cut_ == AfterCut::kCut) {
        pending_.clear();
        after_cut_ = AfterCut::kCutComma;
        run = ++i;
        continue;
      }
      if (after_cut_ == AfterCut::kCut) {
        cut_comma_before(out);
      } else {
        after_cut_ = AfterCut::kNone;
      }
    }
    if (in_string) {
      const std::size_t quote = chunk.find('\'', i);
      i = quote == std::string_view::npos ? n : quote + 1;
      in_string = quote == std::string_view::npos;
      continue;
    }
    if (c == '\'') {
      in_string = true;
      ++i;
      continue;
    }
    if (c != '#' || (first_ && i == 0)) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    std::uint64_t id = 0;
    while (end < n && chunk[end] >= '0' && chunk[end] <= '9') {
      id = id * 10 + static_cast<std::uint64_t>(chunk[end] - '0');
      if (id > 0xFFFFFFFFu) id = 0xFFFFFFFFu;
      ++end;
    }
    // Whether the digits end here is known only when the chunk goes on past
    // them.
    if (end == n && !last) break;
    if (end == i + 1 || !is_foreign_ref(model_, id, masks_, bit_)) {
      i = end;
      continue;
    }
    copy_run_holding(i);
    after_cut_ = AfterCut::kCut;
    run = i = end;
  }
  if (last) {
    copy_run(i);
  } else {
    copy_run_holding(i);
  }
  if (n > 0) first_ = false;
  in_string_ = in_string;
  return i;
}

void RelationRewriter::finish(std::string& out) {
  if (after_cut_ == AfterCut::kCut) cut_comma_before(out);
  after_cut_ = AfterCut::kNone;
  out += held_;
  held_.clear();
}

std::vector<std::uint32_t> element_counts(const SplitModel& model) {
  const auto& units = model.assignment.units;
  std::vector<std::uint32_t> counts(units.size(), 0);
  for (std::uint32_t e = 0; e < model.table.size(); ++e) {
    const std::uint16_t k = model.assignment.home[e];
    if (k == kNoHome || units[k] == e) continue;
    if (model.flags[model.table.type(e)] & (kSpatialType | kOpeningType)) continue;
    ++counts[k];
  }
  return counts;
}

}  // namespace kiv
