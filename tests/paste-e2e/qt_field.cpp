// A Qt text field in its own process for the end-to-end tests, driven over stdin, one command a
// line; every answer is one line on stdout:
//   text                    the field's text, base64
//   select                  selects the whole field
//   clear                   empties the field
//   own TYPE=BASE64 ...     takes the clipboard with these types and bytes, in this order
//   dump                    the clipboard's types and bytes as TYPE=BASE64 ..., "empty" without any
// Key presses with a modifier are reported as they arrive: "key KEYSYM MODIFIERS".

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QSocketNotifier>
#include <QThread>

#include <X11/Xlib.h>
// Xlib's event names are macros; this file means Qt's.
#undef KeyPress

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

namespace {

void answer(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Logger : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->modifiers() != Qt::NoModifier && key->key() != Qt::Key_Control && key->key() != Qt::Key_Shift)
                answer("key " + QByteArray::number(key->nativeVirtualKey(), 16) + ' '
                    + QByteArray::number(int(key->modifiers()), 16) + ' ' + QByteArray::number(key->key(), 16));
        }
        return QObject::eventFilter(watched, event);
    }
};

// Takes the clipboard. Qt asks for it with the time of the last event it saw: when another
// client took the clipboard later than that, the server refuses; when at that same time, the
// server accepts but the other owner's Qt takes the loss for an old one and keeps believing it
// owns the clipboard. So every attempt first has a property change of our own window bring a
// server time later than any taking before it.
bool take(const std::function<QMimeData*()>& make, QWidget& window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Window before = XGetSelectionOwner(display, clipboard);
    bool taken = false;
    for (int attempt = 0; attempt < 10 && !taken; ++attempt) {
        QThread::msleep(5);
        window.setWindowTitle(window.windowTitle() + QLatin1Char(' '));
        window.setWindowTitle(window.windowTitle().trimmed());
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 100)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QGuiApplication::clipboard()->setMimeData(make());
        const Window now = XGetSelectionOwner(display, clipboard);
        // Qt's owner window stays the same from one taking to the next.
        static Window ours = None;
        taken = now != None && (now != before || now == ours);
        if (taken)
            ours = now;
    }
    XCloseDisplay(display);
    return taken;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLineEdit field;
    field.setWindowTitle(QStringLiteral("corvane-qt-field"));
    field.resize(400, 40);
    Logger logger;
    field.installEventFilter(&logger);
    field.show();
    field.activateWindow();
    field.setFocus();

    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        std::string line;
        if (!std::getline(std::cin, line)) {
            app.quit();
            return;
        }
        const QList<QByteArray> words = QByteArray::fromStdString(line).split(' ');
        const QByteArray command = words.value(0);
        if (command == "text") {
            answer("text " + field.text().toUtf8().toBase64());
        } else if (command == "select") {
            field.selectAll();
            answer("ok");
        } else if (command == "clear") {
            field.clear();
            answer("ok");
        } else if (command == "own") {
            const auto make = [&words] {
                auto* data = new QMimeData;
                for (int i = 1; i < words.size(); ++i) {
                    const int at = words[i].indexOf('=');
                    data->setData(QString::fromUtf8(words[i].left(at)), QByteArray::fromBase64(words[i].mid(at + 1)));
                }
                return data;
            };
            answer(take(make, field) ? "ok" : "not owner");
        } else if (command == "dump") {
            const QMimeData* data = QGuiApplication::clipboard()->mimeData();
            QByteArray out = "dump";
            if (data)
                for (const QString& format : data->formats())
                    out += ' ' + format.toUtf8() + '=' + data->data(format).toBase64();
            answer(out);
        } else {
            answer("unknown");
        }
    });
    answer("ready");
    return app.exec();
}
