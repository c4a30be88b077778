// A translator for tests that "translates" every text into "[context] text" while it is
// installed, so a test sees which texts reached the user through the translation, and in which
// context.
#pragma once

#include <string>

#include <QCoreApplication>
#include <QTranslator>

class MarkingTranslator : public QTranslator {
public:
    MarkingTranslator() { QCoreApplication::installTranslator(this); }
    ~MarkingTranslator() override { QCoreApplication::removeTranslator(this); }
    MarkingTranslator(const MarkingTranslator&) = delete;
    MarkingTranslator& operator=(const MarkingTranslator&) = delete;

    QString translate(const char* context, const char* sourceText, const char*, int) const override {
        return QString::fromStdString(Mark(context, sourceText));
    }
    bool isEmpty() const override { return false; }

    static std::string Mark(const std::string& context, const std::string& text) { return "[" + context + "] " + text; }
};
