// RecordLayout: the external record layout of a transfer, parsed once from STRUCT$.
//
// STRUCT$ is a comma list (quotes hide commas) of field specifications: an optional
// width of one to three digits and ';', then a target. A target holding '=' is an
// expression, evaluated per record (an import's expression reads the external field's
// text as the top of register 30); any other target names a field of the data file,
// written as a field reference ("NAME{}", "3{2}", "NAME.FILE") or as a bare field name
// of the data file. An empty STRUCT$ stands for every field of the data file in order,
// each as wide as the field.
//
// The engine walks `fields` for every record, so nothing is looked up again per record.
#ifndef VELORA_TRANSFER_RECORD_LAYOUT_H_
#define VELORA_TRANSFER_RECORD_LAYOUT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "data/structure.h"
#include "runtime/error_codes.h"
#include "runtime/str_desc.h"

namespace velora {

enum class LayoutTarget : uint8_t {
  kField,       // store into / read from `field`
  kExpression,  // evaluate `target`
};

struct LayoutField {
  uint16_t width = 0;  // 0 when the item gives none (the field's length for kField)
  LayoutTarget kind = LayoutTarget::kField;
  FieldEntry field;    // kField: the data file's field (file, number, offset, length, type)
  std::string target;  // the target as written (cp1252 bytes)
};

struct RecordLayout {
  std::vector<LayoutField> fields;
  bool from_file = false;  // STRUCT$ was empty: the data file's fields in order
  // Sum of the widths the items give (0 when none gives one).
  uint32_t WidthSum() const;
};

// Parses `spec` for data file f (the file bare field names and "NAME{}" refer to).
// kErrSyntax (147) with the item as error detail for an item whose target is neither
// an expression, a field reference nor a field name of f, or whose width is not one
// to three digits; kErrFileBounds for a bad f.
RuntimeError LayoutParse(StrDesc spec, uint8_t f, RecordLayout* out);
// The items of `spec` as written, without a data file: widths (0 when an item gives
// none), targets and kinds; the fields of field targets are left unresolved. An empty
// `spec` gives no items.
RuntimeError LayoutItems(StrDesc spec, RecordLayout* out);

}  // namespace velora

#endif  // VELORA_TRANSFER_RECORD_LAYOUT_H_
