#include "support/pdf_builder.h"

#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "platform/files.h"
#include "platform/path_text.h"

namespace talvex::testing {
namespace {

std::vector<QPDFPageObjectHelper> read_pages(QPDF& pdf, const fs::path& file) {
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
    open = close;
  }
  return out;
}

}  // namespace

void write_test_pdf(const fs::path& file, const std::vector<std::string>& page_texts) {
  QPDF pdf;
  pdf.emptyPDF();
  const QPDFObjectHandle font = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
  QPDFPageDocumentHelper pages(pdf);
  for (const std::string& text : page_texts) {
    QPDFObjectHandle page = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 300 200] >>"));
    QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Font << >> >>");
    resources.getKey("/Font").replaceKey("/F1", font);
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", pdf.newStream("BT /F1 18 Tf 20 100 Td (" + text + ") Tj ET"));
    pages.addPage(QPDFPageObjectHelper(page), false);
  }
  create_folders(file.parent_path());
  QPDFWriter writer(pdf, path_text(file).c_str());
  writer.setStaticID(true);
  writer.write();
}

std::vector<std::string> pdf_page_texts(const fs::path& file) {
  QPDF pdf;
  std::vector<std::string> texts;
  for (QPDFPageObjectHelper& page : read_pages(pdf, file)) {
    std::string content;
    Pl_String into("page content", nullptr, content);
    page.pipeContents(&into);
    texts.push_back(shown_strings(content));
  }
  return texts;
}

std::size_t pdf_page_count(const fs::path& file) {
  QPDF pdf;
  return read_pages(pdf, file).size();
}

}  // namespace talvex::testing
