/*
 * Builds a fillable PDF in memory with PoDoFo, behind the Writer interface. The function table at
 * the end hands out a Guarded, which forwards each call to a PodofoWriter and turns PdfError into
 * questionnaire::Error. One painter draws on the current page of one document, so order matters:
 * set_font before text, load_image before image, next_page between pages, and finish last. A text
 * field is both painted on the page and registered in the document's one form.
 */
#include "core/share/questionnaire/pdf.h"

#include <QImage>

#include <podofo/podofo.h>

#include "core/base/fsops.h"

namespace questionnaire::pdf {

namespace {

using namespace PoDoFo;

// The cast to pdf_utf8 selects the constructor that decodes UTF-8; as plain char bytes, the two
// bytes of "é" would be read as two characters. Reading stops at the terminating zero.
PdfString pdf_text(const QString& s) {
    const QByteArray utf8 = s.toUtf8();
    return PdfString(reinterpret_cast<const pdf_utf8*>(utf8.constData()));
}

QString library_error(const PdfError& e) {
    const char* name = PdfError::ErrorName(e.GetError());
    return QStringLiteral("The PDF could not be made (%1).")
        .arg(QString::fromLatin1(name ? name : "unknown error"));
}

class PodofoWriter : public Writer {
public:
    PodofoWriter(double width, double height) : size_(0, 0, width, height) {
        page_ = doc_.CreatePage(size_);
        painter_.SetPage(page_);
        // Creates the form without a default appearance, so the DR and DA entries set below are
        // what a field falls back on.
        form_ = doc_.GetAcroForm(true, ePdfAcroFormDefaultAppearance_None);
        // Fields name their font "/Helv"; viewers find it in the form's resources and build
        // each field's look from it (NeedAppearances).
        PdfFont* helv = font(QStringLiteral("Helvetica"));
        PdfDictionary fonts;
        fonts.AddKey(PdfName("Helv"), helv->GetObject()->Reference());
        PdfDictionary resources;
        resources.AddKey(PdfName("Font"), fonts);
        PdfDictionary& acro = form_->GetObject()->GetDictionary();
        acro.AddKey(PdfName("DR"), resources);
        acro.AddKey(PdfName("DA"), PdfString("/Helv 10 Tf 0 g"));
        form_->SetNeedAppearances(true);
    }

    void set_info(const QString& title, const QString& author) override {
        doc_.GetInfo()->SetTitle(pdf_text(title));
        doc_.GetInfo()->SetAuthor(pdf_text(author));
    }
    void set_fill(Rgb c) override { painter_.SetColor(c.r, c.g, c.b); }
    void set_stroke(Rgb c) override { painter_.SetStrokingColor(c.r, c.g, c.b); }
    void set_line_width(double w) override { painter_.SetStrokeWidth(w); }
    void set_font(const QString& name, double size) override {
        // The document's font cache can return the same object for the same name, so the size is
        // set on every call: an earlier call may have left another one there.
        current_ = font(name);
        current_->SetFontSize(static_cast<float>(size));
        painter_.SetFont(current_);
    }
    void text(double x, double y, const QString& s) override {
        if (!s.isEmpty()) painter_.DrawText(x, y, pdf_text(s));
    }
    void text_right(double x, double y, const QString& s) override {
        const PdfString t = pdf_text(s);
        // The start is the right edge minus the text width: 40 points wide with x at 500 starts at
        // 460. The width is measured at the size last set, so set_font must have run before;
        // current_ is null until then.
        text(x - current_->GetFontMetrics()->StringWidth(t), y, s);
    }
    void line(double x1, double y1, double x2, double y2) override {
        painter_.DrawLine(x1, y1, x2, y2);
    }
    std::pair<int, int> load_image(const QString& path) override {
        QImage picture;
        // With no format given, Qt recognises the picture by its content, not by the file's
        // suffix.
        if (!picture.loadFromData(fsops::read_all(path)) || picture.width() <= 0 ||
            picture.height() <= 0) {
            throw Error(0, QStringLiteral("\"%1\" is not a picture.").arg(path));
        }
        // This format fixes the byte order as red, green, blue, alpha on every platform, which the
        // reads of p[0] to p[3] rely on.
        picture = picture.convertToFormat(QImage::Format_RGBA8888);
        const int w = picture.width(), h = picture.height();
        // PDF stores colour and transparency as separate images, so the pixels are split: a 2 x 2
        // picture gives 12 colour bytes and 4 alpha bytes.
        QByteArray rgb, alpha;
        rgb.reserve(w * h * 3);
        alpha.reserve(w * h);
        bool opaque = true;
        for (int row = 0; row < h; ++row) {
            const uchar* p = picture.constScanLine(row);
            for (int col = 0; col < w; ++col, p += 4) {
                rgb.append(static_cast<char>(p[0]));
                rgb.append(static_cast<char>(p[1]));
                rgb.append(static_cast<char>(p[2]));
                alpha.append(static_cast<char>(p[3]));
                opaque = opaque && p[3] == 255;
            }
        }
        auto image = std::make_unique<PdfImage>(&doc_);
        image->SetImageColorSpace(ePdfColorSpace_DeviceRGB);
        PdfMemoryInputStream rgb_in(rgb.constData(), rgb.size());
        image->SetImageData(w, h, 8, &rgb_in);
        // A mask is added only when some pixel has an alpha below 255. The local wrapper may end
        // with this block, because the mask's PDF object belongs to the document and the picture
        // refers to it there.
        if (!opaque) {
            PdfImage mask(&doc_);
            mask.SetImageColorSpace(ePdfColorSpace_DeviceGray);
            PdfMemoryInputStream alpha_in(alpha.constData(), alpha.size());
            mask.SetImageData(w, h, 8, &alpha_in);
            image->SetImageSoftmask(&mask);
        }
        // Stored only once the library calls have succeeded, so a failed load leaves the earlier
        // picture and its size in place.
        image_ = std::move(image);
        image_w_ = w;
        image_h_ = h;
        return {w, h};
    }
    void image(double x, double y, double w, double h) override {
        if (!image_) throw Error(0, QStringLiteral("No picture was loaded."));
        // DrawImage takes scale factors, not sizes, with one pixel counting as one point: a
        // picture 200 pixels wide drawn 50 points wide is scaled by 0.25.
        painter_.DrawImage(x, y, image_.get(), w / image_w_, h / image_h_);
    }
    void text_field(const TextField& f) override {
        // The box is painted on the page too, so it shows on paper and in viewers without forms.
        painter_.Save();
        painter_.SetColor(f.fill.r, f.fill.g, f.fill.b);
        painter_.SetStrokingColor(f.border.r, f.border.g, f.border.b);
        painter_.SetStrokeWidth(f.border_width);
        painter_.Rectangle(f.x, f.y, f.width, f.height);
        painter_.FillAndStroke();
        // Brings back the colours and line width the caller had set, so adding a field does not
        // change what is drawn next.
        painter_.Restore();

        PdfTextField field(page_, PdfRect(f.x, f.y, f.width, f.height), form_);
        field.SetFieldName(pdf_text(f.name));
        field.SetAlternateName(pdf_text(f.tooltip));
        field.SetBorderColor(f.border.r, f.border.g, f.border.b);
        field.SetBackgroundColor(f.fill.r, f.fill.g, f.fill.b);
        field.SetMultiLine(f.multi_line);
        if (f.max_len > 0) field.SetMaxLen(f.max_len);
        field.SetText(PdfString(""));
        // Size 10 in black gives "/Helv 10 Tf 0 0 0 rg", which takes precedence over the form's
        // own DA. QString::arg writes a dot as the decimal sign in every locale, as PDF syntax
        // requires.
        const QString da = QStringLiteral("/Helv %1 Tf %2 %3 %4 rg")
                               .arg(f.font_size)
                               .arg(f.text.r)
                               .arg(f.text.g)
                               .arg(f.text.b);
        field.GetFieldObject()->GetDictionary().AddKey(PdfName("DA"),
                                                       PdfString(da.toLatin1().constData()));
        // The widget's border style: W is the width in points, the same as the painted box has,
        // and the style S means solid.
        PdfDictionary border;
        border.AddKey(PdfName("W"), PdfVariant(f.border_width));
        border.AddKey(PdfName("S"), PdfName("S"));
        field.GetWidgetAnnotation()->GetObject()->GetDictionary().AddKey(PdfName("BS"), border);
    }
    void next_page() override {
        // The finished page must be closed before the painter moves on. Colours and line width
        // belong to a page's own content, so the caller sets them again for the new page.
        painter_.FinishPage();
        page_ = doc_.CreatePage(size_);
        painter_.SetPage(page_);
    }
    QByteArray finish() override {
        // The last page is still open here and has to be closed before the document is written.
        painter_.FinishPage();
        PdfRefCountedBuffer buffer;
        PdfOutputDevice device(&buffer);
        doc_.Write(&device);
        // The length comes from the device, which counts the bytes written; the buffer may have
        // more room than that. The bytes are copied because the buffer ends with this call.
        return QByteArray(buffer.GetBuffer(), static_cast<qsizetype>(device.GetLength()));
    }

private:
    // Asks for an unembedded standard font in WinAnsi encoding, so page text is limited to the
    // characters of that set. The document owns the returned font; callers must not delete it.
    PdfFont* font(const QString& name) {
        PdfFont* f = doc_.CreateFont(name.toLatin1().constData(), false, false, false,
                                     PdfEncodingFactory::GlobalWinAnsiEncodingInstance(),
                                     PdfFontCache::eFontCreationFlags_AutoSelectBase14, false);
        if (!f) throw Error(0, QStringLiteral("The PDF font %1 is missing.").arg(name));
        return f;
    }

    PdfRect size_;
    // Declared before the painter and the picture, so that it is destroyed after them: both refer
    // to objects inside it.
    PdfMemDocument doc_;
    PdfPainter painter_;
    PdfPage* page_ = nullptr;
    PdfAcroForm* form_ = nullptr;
    PdfFont* current_ = nullptr;
    std::unique_ptr<PdfImage> image_;
    int image_w_ = 1, image_h_ = 1;
};

// Turns the library's own exceptions into ours at every call, so no caller sees its types.
class Guarded : public Writer {
public:
    Guarded(double width, double height) {
        // The constructor already calls the library, so it runs under the guard as well.
        guard([&] { inner_ = std::make_unique<PodofoWriter>(width, height); });
    }
    void set_info(const QString& t, const QString& a) override {
        guard([&] { inner_->set_info(t, a); });
    }
    void set_fill(Rgb c) override {
        guard([&] { inner_->set_fill(c); });
    }
    void set_stroke(Rgb c) override {
        guard([&] { inner_->set_stroke(c); });
    }
    void set_line_width(double w) override {
        guard([&] { inner_->set_line_width(w); });
    }
    void set_font(const QString& n, double s) override {
        guard([&] { inner_->set_font(n, s); });
    }
    void text(double x, double y, const QString& s) override {
        guard([&] { inner_->text(x, y, s); });
    }
    void text_right(double x, double y, const QString& s) override {
        guard([&] { inner_->text_right(x, y, s); });
    }
    void line(double a, double b, double c, double d) override {
        guard([&] { inner_->line(a, b, c, d); });
    }
    std::pair<int, int> load_image(const QString& path) override {
        std::pair<int, int> r;
        guard([&] { r = inner_->load_image(path); });
        return r;
    }
    void image(double x, double y, double w, double h) override {
        guard([&] { inner_->image(x, y, w, h); });
    }
    void text_field(const TextField& f) override {
        guard([&] { inner_->text_field(f); });
    }
    void next_page() override {
        guard([&] { inner_->next_page(); });
    }
    QByteArray finish() override {
        QByteArray r;
        guard([&] { r = inner_->finish(); });
        return r;
    }

private:
    template <typename F>
    static void guard(F&& f) {
        try {
            f();
        } catch (const PdfError& e) {
            // Only PdfError is translated, keeping its numeric code; an Error thrown by
            // PodofoWriter itself, such as for a file that is no picture, passes through
            // unchanged.
            throw Error(e.GetError(), library_error(e));
        }
    }
    std::unique_ptr<PodofoWriter> inner_;
};

std::unique_ptr<Writer> open_guarded(double width, double height) {
    return std::make_unique<Guarded>(width, height);
}

}  // namespace

}  // namespace questionnaire::pdf

const questionnaire::pdf::Module* velmora_pdf_module() {
    // Built once and kept, so the returned pointer stays valid after the call.
    static const questionnaire::pdf::Module module{&questionnaire::pdf::open_guarded};
    return &module;
}
