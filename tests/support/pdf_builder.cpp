/*
 * Writes small PDFs with qpdf and reads back their texts, named destinations and page count. The
 * readers go through read_pages with a QPDF of their own, which has to outlive the page handles it
 * returns. Text is found by a plain search for parentheses, not by parsing PDF strings, so the
 * writer's content format and shown_strings must change together.
 */
#include "support/pdf_builder.h"

#include <algorithm>

#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "platform/files.h"
#include "platform/path_text.h"

namespace talvex::testing {
namespace {

std::vector<QPDFPageObjectHelper> read_pages(QPDF& pdf, const fs::path& file) {
  // Set before the file is processed, so that qpdf's warnings while reading it stay off the error
  // stream.
  pdf.setSuppressWarnings(true);
  pdf.processFile(path_text(file).c_str());
  return QPDFPageDocumentHelper(pdf).getAllPages();
}

// The inside of every "(...)" string of a content stream, one after another.
std::string shown_strings(const std::string& content) {
  std::string out;
  for (std::size_t open = content.find('('); open != std::string::npos;
       open = content.find('(', open + 1)) {
    const std::size_t close = content.find(')', open);
    if (close == std::string::npos) break;
    out += content.substr(open + 1, close - open - 1);
    // Resumes after the closing parenthesis: "(ab) Tj (cd) Tj" gives "abcd". An unclosed "(" ends
    // the scan with what was found so far.
    open = close;
  }
  return out;
}

}  // namespace

void write_test_pdf(const fs::path& file, const std::vector<std::string>& page_texts) {
  QPDF pdf;
  pdf.emptyPDF();
  // An indirect object lets the pages refer to one shared font.
  const QPDFObjectHandle font = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
  QPDFPageDocumentHelper pages(pdf);
  QPDFObjectHandle places = QPDFObjectHandle::newDictionary();
  // Handles share the underlying dictionary, so entries added to `places` in the loop also appear
  // under the root.
  pdf.getRoot().replaceKey("/Dests", places);
  for (const std::string& text : page_texts) {
    QPDFObjectHandle page = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 300 200] >>"));
    QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Font << >> >>");
    resources.getKey("/Font").replaceKey("/F1", font);
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", pdf.newStream("BT /F1 18 Tf 20 100 Td (" + text + ") Tj ET"));
    pages.addPage(QPDFPageObjectHelper(page), false);
    std::string name = "/" + text;
    std::replace(name.begin(), name.end(), ' ', '_');
    // A parsed string cannot name the page object, so null holds its slot until the next line.
    // Pages with equal texts share a name, and the last one wins.
    places.replaceKey(name, QPDFObjectHandle::parse("[ null /XYZ 0 0 0 ]"));
    places.getKey(name).setArrayItem(0, page);
  }
  // QPDFWriter opens the output file in its constructor, so the folder must exist by now.
  create_folders(file.parent_path());
  QPDFWriter writer(pdf, path_text(file).c_str());
  // A fixed document ID keeps the output from differing between runs.
  writer.setStaticID(true);
  writer.write();
}

std::vector<std::string> pdf_page_texts(const fs::path& file) {
  QPDF pdf;
  std::vector<std::string> texts;
  for (QPDFPageObjectHelper& page : read_pages(pdf, file)) {
    std::string content;
    Pl_String into("page content", nullptr, content);
    // Joins the page's content streams and decodes them, which matters because QPDFWriter
    // compresses streams by default.
    page.pipeContents(&into);
    texts.push_back(shown_strings(content));
  }
  return texts;
}

std::map<std::string, std::size_t> pdf_destinations(const fs::path& file) {
  QPDF pdf;
  std::map<QPDFObjGen, std::size_t> numbers;
  // The size is read before the insertion, so the first page gets 1.
  for (QPDFPageObjectHelper& page : read_pages(pdf, file))
    numbers.emplace(page.getObjectHandle().getObjGen(), numbers.size() + 1);
  std::map<std::string, std::size_t> places;
  QPDFObjectHandle names = pdf.getRoot().getKey("/Dests");
  if (!names.isDictionary()) return places;
  for (auto& [name, place] : names.ditems()) {
    // A destination that is not an array leaves an empty handle, which is not indirect and so
    // counts as page 0. Names keep their leading "/".
    const QPDFObjectHandle page = place.isArray() ? place.getArrayItem(0) : QPDFObjectHandle();
    const auto found = page.isIndirect() ? numbers.find(page.getObjGen()) : numbers.end();
    places[name] = found == numbers.end() ? 0 : found->second;
  }
  return places;
}

std::size_t pdf_page_count(const fs::path& file) {
  QPDF pdf;
  return read_pages(pdf, file).size();
}

}  // namespace talvex::testing
