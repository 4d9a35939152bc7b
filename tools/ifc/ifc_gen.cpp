// Writes a synthetic IFC model: a project, site and building with N storeys
// of M walls each; every wall has a placement, an extruded shape, a property
// set, an opening with its own placement and shape, and a styled item. The
// output depends only on the arguments.
//
//   ifc_gen OUT.ifc STOREYS WALLS_PER_STOREY
//   ifc_gen OUT.ifc --size MEGABYTES [STOREYS]   (walls chosen to reach the size)
// Options after the others:
//   --id-stride N         numbers the entities N apart (1, 1+N, ...), as some
//                         exporters do, to test ids far larger than the entity
//                         count.
//   --large-entity MIB    gives the surface style that the walls of every
//                         storey share a name of MIB MiB, so one entity of that
//                         size goes into every piece.
//   --large-relation MIB  adds a material relation that lists every wall and
//                         has a name of MIB MiB, so every piece gets it, each
//                         with its own walls only.
//   --dense-relation MIB  adds a containment of the first storey whose list
//                         names entity #1 again and again, three bytes a
//                         reference, for MIB MiB: millions of references in
//                         one relation.
// With --size, these large texts count towards the size.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Wall entities take about this many bytes; used to size a model.
constexpr double kBytesPerWall = 1580.0;

// Collects entity text in a string and writes it to the file once it reaches kFlushBytes. Ids run
// 1, 1+stride, 1+2*stride, and so on. The destructor writes whatever is left, so the Writer must
// be destroyed before the file is closed.
class Writer {
 public:
  Writer(std::FILE* out, unsigned long stride) : out_(out), stride_(stride) {
    // The extra 64 KiB gives room for the entity that pushes the buffer past the flush threshold,
    // since the check only runs after an entity has been fully appended.
    buffer_.reserve(kFlushBytes + 65536);
  }
  // main keeps the Writer in its own block, so this final write happens before fclose.
  ~Writer() { flush(); }
  void flush() {
    std::fwrite(buffer_.data(), 1, buffer_.size(), out_);
    buffer_.clear();
  }
  // Appends "#<id>=<text>;\n" and answers the id.
  unsigned long entity(const std::string& text) {
    const unsigned long id = next_id();
    buffer_ += '#';
    buffer_ += std::to_string(id);
    buffer_ += '=';
    buffer_ += text;
    buffer_ += ";\n";
    // The threshold is tested only after the whole entity is appended, so the buffer can exceed
    // kFlushBytes by one entity's text before it is written.
    if (buffer_.size() >= kFlushBytes) flush();
    return id;
  }
  // Unlike entity, raw never checks the threshold. Text added here is written by the next flush,
  // or at the latest by the destructor.
  void raw(const std::string& text) { buffer_ += text; }
  // Appends "#<id>=<head><fill bytes of `piece` repeated><tail>;\n" without
  // holding the fill in memory, and answers the id. The fill is cut to whole
  // pieces.
  unsigned long entity_with_fill(const std::string& head, std::size_t fill, const std::string& tail,
                                 const std::string& piece = "x") {
    const unsigned long id = next_id();
    buffer_ += '#';
    buffer_ += std::to_string(id);
    buffer_ += '=';
    buffer_ += head;
    // chunk is how many pieces fit in one flush. For example, piece "#1," (3 bytes) gives 8388608
    // / 3 = 2796202 pieces per flush.
    const std::size_t chunk = kFlushBytes / piece.size();
    // The fill counts whole pieces only, so a fill of 1 MiB with a 3-byte piece writes 349525
    // pieces (1048575 bytes). Flushing after each chunk keeps memory near kFlushBytes, and the
    // head goes out with the first chunk. A fill smaller than one piece adds nothing and skips the
    // flush.
    for (std::size_t left = fill / piece.size(); left > 0;) {
      const std::size_t n = left < chunk ? left : chunk;
      for (std::size_t i = 0; i < n; ++i) buffer_ += piece;
      left -= n;
      flush();
    }
    // The tail is appended without a threshold check. The next entity call, or the destructor,
    // writes it.
    buffer_ += tail;
    buffer_ += ";\n";
    return id;
  }

 private:
  unsigned long next_id() {
    // The first id is always 1, whatever the stride. With stride 10 the ids are 1, 11, 21.
    last_id_ = last_id_ == 0 ? 1 : last_id_ + stride_;
    return last_id_;
  }

  // 8 << 20 is 8388608 bytes (8 MiB).
  static constexpr std::size_t kFlushBytes = 8u << 20;
  std::FILE* out_;
  unsigned long stride_;
  std::string buffer_;
  unsigned long last_id_ = 0;
};

std::string ref(unsigned long id) { return "#" + std::to_string(id); }

// A 22-character identifier in the IFC alphabet, from a counter.
std::string guid(unsigned long n) {
  // The alphabet has 64 characters, so x & 63 always indexes into it.
  static const char* kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$";
  std::string out = "'";
  // x depends only on n, so the same counter always gives the same identifier, and the output of a
  // run depends only on its arguments.
  unsigned long long x = n * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
  for (int i = 0; i < 22; ++i) {
    out += kAlphabet[x & 63];
    // This rotates x right by 6 bits, so each character uses the next six bits.
    x = (x >> 6) | (x << 58);
    // Twenty-two characters need 132 bits, but x holds 64. After the eleventh character, x is
    // mixed with a second product of n so the remaining characters do not just reuse the same
    // bits.
    if (i == 10) x ^= n * 0xBF58476D1CE4E5B9ull;
  }
  return out + "'";
}

std::string number(double v) {
  char text[32];
  // Every number is written with four decimals. For example, 3.0 becomes "3.0000" and 0.2 becomes
  // "0.2000".
  std::snprintf(text, sizeof text, "%.4f", v);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long stride = 1;
  std::size_t large_entity = 0, large_relation = 0, dense_relation = 0;
  // Options are taken in pairs from the end of the argument list. The loop stops at "--size" so
  // that "OUT --size MB" is never read as an option. For example, in "out.ifc 3 10 --id-stride 7",
  // argc is 6 and argv[4] is the option. argc >= 6 leaves the output path and two positional
  // arguments in front of the pair.
  while (argc >= 6 && std::strncmp(argv[argc - 2], "--", 2) == 0 &&
         std::strcmp(argv[argc - 2], "--size") != 0) {
    const std::string option = argv[argc - 2];
    const unsigned long value = std::strtoul(argv[argc - 1], nullptr, 10);
    if (option == "--id-stride") {
      stride = value;
    } else if (option == "--large-entity") {
      // The shift turns MiB into bytes, so 2 becomes 2097152.
      large_entity = value << 20;
    } else if (option == "--large-relation") {
      large_relation = value << 20;
    } else if (option == "--dense-relation") {
      dense_relation = value << 20;
    } else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
    argc -= 2;
  }
  // Once the option pairs are removed, the output path and two more arguments must remain.
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: ifc_gen OUT.ifc STOREYS WALLS | OUT.ifc --size MB [STOREYS] "
                 "[--id-stride N] [--large-entity MIB] [--large-relation MIB] "
                 "[--dense-relation MIB]\n");
    return 2;
  }
  unsigned long storeys = 0, walls = 0;
  if (std::strcmp(argv[2], "--size") == 0) {
    // The large texts count towards --size, so their bytes are subtracted first. For example,
    // "--size 100 --large-entity 10" leaves 100e6 - 10485760 = 89514240 bytes for walls.
    double bytes = std::atof(argv[3]) * 1e6 -
                   static_cast<double>(large_entity + large_relation + dense_relation);
    if (bytes < 0) bytes = 0;
    storeys = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 60;
    // Continuing that example with the default 60 storeys: 89514240 / 1580 / 60 = 944.2, truncated
    // to 944, plus 1 gives 945 walls. The +1 keeps at least one wall per storey when the budget is
    // clamped to 0.
    walls = static_cast<unsigned long>(bytes / kBytesPerWall / static_cast<double>(storeys)) + 1;
  } else {
    storeys = std::strtoul(argv[2], nullptr, 10);
    walls = std::strtoul(argv[3], nullptr, 10);
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  // g is incremented before each guid call, so every rooted entity gets its own counter value.
  unsigned long g = 0;
  {
    // The block ends before fclose, so the Writer's destructor flushes the last text first.
    Writer w(out, stride);
    w.raw(
        "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition [CoordinationView]'),'2;1');\n"
        "FILE_NAME('synthetic.ifc','2026-01-01T00:00:00',(''),(''),'ifc_gen','ifc_gen','');\n"
        "FILE_SCHEMA(('IFC4'));\nENDSEC;\n\nDATA;\n");
    // The person is the first entity, so its id is 1 for any stride. The dense relation depends on
    // this, because ref(person) plus "," is then exactly three bytes.
    const auto person = w.entity("IFCPERSON($,'Doe','Jane',$,$,$,$,$)");
    const auto org = w.entity("IFCORGANIZATION($,'Example',$,$,$)");
    const auto who = w.entity("IFCPERSONANDORGANIZATION(" + ref(person) + "," + ref(org) + ",$)");
    const auto app = w.entity("IFCAPPLICATION(" + ref(org) + ",'1.0','ifc_gen','ifc_gen')");
    const auto oh =
        w.entity("IFCOWNERHISTORY(" + ref(who) + "," + ref(app) + ",$,.ADDED.,$,$,$,1700000000)");
    const auto origin = w.entity("IFCCARTESIANPOINT((0.,0.,0.))");
    const auto z = w.entity("IFCDIRECTION((0.,0.,1.))");
    const auto x = w.entity("IFCDIRECTION((1.,0.,0.))");
    const auto world =
        w.entity("IFCAXIS2PLACEMENT3D(" + ref(origin) + "," + ref(z) + "," + ref(x) + ")");
    const auto context =
        w.entity("IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05," + ref(world) + ",$)");
    const auto body = w.entity("IFCGEOMETRICREPRESENTATIONSUBCONTEXT('Body','Model',*,*,*,*," +
                               ref(context) + ",$,.MODEL_VIEW.,$)");
    const auto metre = w.entity("IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.)");
    const auto units = w.entity("IFCUNITASSIGNMENT((" + ref(metre) + "))");
    const auto project =
        w.entity("IFCPROJECT(" + guid(++g) + "," + ref(oh) + ",'Synthetic',$,$,$,$,(" +
                 ref(context) + ")," + ref(units) + ")");
    const auto site_place = w.entity("IFCLOCALPLACEMENT($," + ref(world) + ")");
    const auto site = w.entity("IFCSITE(" + guid(++g) + "," + ref(oh) + ",'Site',$,$," +
                               ref(site_place) + ",$,$,.ELEMENT.,$,$,$,$,$)");
    const auto building_place =
        w.entity("IFCLOCALPLACEMENT(" + ref(site_place) + "," + ref(world) + ")");
    const auto building = w.entity("IFCBUILDING(" + guid(++g) + "," + ref(oh) + ",'Building',$,$," +
                                   ref(building_place) + ",$,$,.ELEMENT.,$,$,$)");
    w.entity("IFCRELAGGREGATES(" + guid(++g) + "," + ref(oh) + ",$,$," + ref(project) + ",(" +
             ref(site) + "))");
    w.entity("IFCRELAGGREGATES(" + guid(++g) + "," + ref(oh) + ",$,$," + ref(site) + ",(" +
             ref(building) + "))");
    // A small palette of surface styles shared by all walls.
    unsigned long styles[4];
    for (int i = 0; i < 4; ++i) {
      const auto colour = w.entity("IFCCOLOURRGB($," + number(0.2 * i) + ",0.5,0.5)");
      const auto shading = w.entity("IFCSURFACESTYLESHADING(" + ref(colour) + ",0.)");
      const std::string head = "IFCSURFACESTYLE('Style " + std::to_string(i);
      const std::string tail = "',.BOTH.,(" + ref(shading) + "))";
      // Only style 0 gets the fill. Its head ends inside the quoted name and its tail closes the
      // quote. Walls with i % 4 == 0 use this style, so it appears in every storey that has walls.
      styles[i] = i == 0 && large_entity > 0 ? w.entity_with_fill(head, large_entity, tail)
                                             : w.entity(head + tail);
    }

    // storey_list feeds the final building aggregation. all_walls is filled only when a large
    // material relation is requested.
    std::string storey_list;
    std::string all_walls;
    unsigned long first_storey = 0;
    for (unsigned long s = 0; s < storeys; ++s) {
      // Each storey is raised 3 units above the previous one: level s sits at 3 * s.
      const auto level_point = w.entity("IFCCARTESIANPOINT((0.,0.," + number(3.0 * s) + "))");
      const auto level_axes = w.entity("IFCAXIS2PLACEMENT3D(" + ref(level_point) + ",$,$)");
      const auto level_place =
          w.entity("IFCLOCALPLACEMENT(" + ref(building_place) + "," + ref(level_axes) + ")");
      const auto storey = w.entity("IFCBUILDINGSTOREY(" + guid(++g) + "," + ref(oh) + ",'Level " +
                                   std::to_string(s + 1) + "',$,$," + ref(level_place) +
                                   ",$,$,.ELEMENT.," + number(3.0 * s) + ")");
      storey_list += (s ? "," : "") + ref(storey);
      if (s == 0) first_storey = storey;
      std::string contained;
      for (unsigned long i = 0; i < walls; ++i) {
        // Walls are laid out in rows of 100, 5 units apart. For example, wall 234 sits at px = 34
        // * 5 = 170 and py = 2 * 5 = 10.
        const double px = static_cast<double>(i % 100) * 5.0,
                     py = static_cast<double>(i / 100) * 5.0;
        const auto p = w.entity("IFCCARTESIANPOINT((" + number(px) + "," + number(py) + ",0.))");
        const auto axes =
            w.entity("IFCAXIS2PLACEMENT3D(" + ref(p) + "," + ref(z) + "," + ref(x) + ")");
        const auto place =
            w.entity("IFCLOCALPLACEMENT(" + ref(level_place) + "," + ref(axes) + ")");
        const auto p2 = w.entity("IFCCARTESIANPOINT((2.5,0.15))");
        const auto axes2 = w.entity("IFCAXIS2PLACEMENT2D(" + ref(p2) + ",$)");
        const auto profile = w.entity("IFCRECTANGLEPROFILEDEF(.AREA.,$," + ref(axes2) + ",5.,0.3)");
        const auto solid = w.entity("IFCEXTRUDEDAREASOLID(" + ref(profile) + "," + ref(world) +
                                    "," + ref(z) + ",3.)");
        const auto rep = w.entity("IFCSHAPEREPRESENTATION(" + ref(body) + ",'Body','SweptSolid',(" +
                                  ref(solid) + "))");
        const auto shape = w.entity("IFCPRODUCTDEFINITIONSHAPE($,$,(" + ref(rep) + "))");
        // s * walls + i numbers the walls across the whole model, so no two walls share a name.
        const std::string name =
            "'Basic Wall:Generic - 300mm:" + std::to_string(s * walls + i) + "'";
        const auto wall =
            w.entity("IFCWALL(" + guid(++g) + "," + ref(oh) + "," + name + ",$,$," + ref(place) +
                     "," + ref(shape) + ",'W" + std::to_string(i) + "',.STANDARD.)");
        // Walls cycle through the four shared styles.
        w.entity("IFCSTYLEDITEM(" + ref(solid) + ",(" + ref(styles[i % 4]) + "),$)");
        const auto v1 = w.entity("IFCPROPERTYSINGLEVALUE('IsExternal',$,IFCBOOLEAN(.T.),$)");
        const auto v2 = w.entity("IFCPROPERTYSINGLEVALUE('LoadBearing',$,IFCBOOLEAN(.F.),$)");
        const auto v3 =
            w.entity("IFCPROPERTYSINGLEVALUE('Reference',$,IFCIDENTIFIER('Generic - 300mm'),$)");
        const auto pset =
            w.entity("IFCPROPERTYSET(" + guid(++g) + "," + ref(oh) + ",'Pset_WallCommon',$,(" +
                     ref(v1) + "," + ref(v2) + "," + ref(v3) + "))");
        w.entity("IFCRELDEFINESBYPROPERTIES(" + guid(++g) + "," + ref(oh) + ",$,$,(" + ref(wall) +
                 ")," + ref(pset) + ")");
        const auto op = w.entity("IFCCARTESIANPOINT((1.,0.,0.5))");
        const auto op_axes = w.entity("IFCAXIS2PLACEMENT3D(" + ref(op) + ",$,$)");
        const auto op_place =
            w.entity("IFCLOCALPLACEMENT(" + ref(place) + "," + ref(op_axes) + ")");
        const auto op_p2 = w.entity("IFCCARTESIANPOINT((0.5,0.15))");
        const auto op_axes2 = w.entity("IFCAXIS2PLACEMENT2D(" + ref(op_p2) + ",$)");
        const auto op_profile =
            w.entity("IFCRECTANGLEPROFILEDEF(.AREA.,$," + ref(op_axes2) + ",1.,0.3)");
        const auto op_solid = w.entity("IFCEXTRUDEDAREASOLID(" + ref(op_profile) + "," +
                                       ref(world) + "," + ref(z) + ",2.)");
        const auto op_rep = w.entity("IFCSHAPEREPRESENTATION(" + ref(body) +
                                     ",'Body','SweptSolid',(" + ref(op_solid) + "))");
        const auto op_shape = w.entity("IFCPRODUCTDEFINITIONSHAPE($,$,(" + ref(op_rep) + "))");
        const auto opening =
            w.entity("IFCOPENINGELEMENT(" + guid(++g) + "," + ref(oh) + ",'Opening',$,$," +
                     ref(op_place) + "," + ref(op_shape) + ",$,.OPENING.)");
        w.entity("IFCRELVOIDSELEMENT(" + guid(++g) + "," + ref(oh) + ",$,$," + ref(wall) + "," +
                 ref(opening) + ")");
        contained += (i ? "," : "") + ref(wall);
        // all_walls keeps growing across storeys, unlike contained, which starts fresh for each
        // storey.
        if (large_relation > 0) all_walls += (all_walls.empty() ? "" : ",") + ref(wall);
      }
      // Each storey's containment is written after all of its walls and lists exactly those walls.
      w.entity("IFCRELCONTAINEDINSPATIALSTRUCTURE(" + guid(++g) + "," + ref(oh) + ",$,$,(" +
               contained + ")," + ref(storey) + ")");
    }
    if (large_relation > 0) {
      const auto material = w.entity("IFCMATERIAL('Concrete',$,$)");
      // The fill sits inside the relation's quoted name. The tail closes the name and then lists
      // every wall in the model.
      w.entity_with_fill("IFCRELASSOCIATESMATERIAL(" + guid(++g) + "," + ref(oh) + ",'",
                         large_relation, "',$,(" + all_walls + ")," + ref(material) + ")");
    }
    // The fill repeats "#1,". The tail adds one more "#1" without a comma and closes the list. For
    // example, 1 MiB gives 349525 + 1 = 349526 references, all tied to the first storey.
    if (dense_relation > 0 && storeys > 0) {
      w.entity_with_fill(
          "IFCRELCONTAINEDINSPATIALSTRUCTURE(" + guid(++g) + "," + ref(oh) + ",$,$,(",
          dense_relation, ref(person) + ")," + ref(first_storey) + ")", ref(person) + ",");
    }
    // The building aggregation comes last, once every storey id is known. With zero storeys its
    // list is empty.
    w.entity("IFCRELAGGREGATES(" + guid(++g) + "," + ref(oh) + ",$,$," + ref(building) + ",(" +
             storey_list + "))");
    w.raw("ENDSEC;\nEND-ISO-10303-21;\n");
  }
  // fclose can report a write error that stdio had buffered, so its result is checked.
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
