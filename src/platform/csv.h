// One cell of the CSV files the tool writes (the certificate, the exported site plan), and the
// reading of such a cell back.
//
// RFC 4180: a cell with a comma, a quote, a line break, or white space at either end (which a
// reader may trim) goes in double quotes, its quotes doubled.
//
// A spreadsheet runs a cell that begins with '=', '+', '-' or '@' as a formula, and some take a
// leading tab or carriage return the same way. File names, site names, sensor names and plan
// cells are outside input, so such a cell is written with a leading apostrophe, which
// spreadsheets show as text and do not display. A plain number ("-52", "+3.5") stays as it is.
// The plan reader takes the apostrophe off again (csv_cell_text), so an exported plan reads
// back with the names it was written with.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// text as one cell, guarded and quoted as above.
std::string csv_cell(std::string_view text);

// A cell's text as csv_cell was given it: the guarding apostrophe before a character that
// starts a formula is taken off. Quotes are the CSV reader's business; this takes the unquoted
// cell.
std::string csv_cell_text(std::string_view cell);

}  // namespace qv
