// Dialog services for tests: the script says which file the user picks (or that the user
// cancels), which button the user presses and whether the user cancels a progress dialog;
// every request, message, progress dialog and picture is recorded in order. Installed for the
// lifetime of the object.
#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include "platform/BitmapStatic.h"
#include "platform/MessageMap.h"
#include "platform/UserInterface.h"

struct ShownMessage {
    std::string text;
    std::string caption;
    unsigned type = 0;
    QWidget* owner = nullptr;
};

struct ShownProgress {
    std::string text;
    std::string caption;
    QWidget* owner = nullptr;
    // The cursor shape while the dialog was up, or -1 for the ordinary cursor.
    int cursorShape = -1;
    // The fractions the bar was set to, in order.
    std::vector<double> fractions;
    bool open = true;
};

class ScriptedDialogServices : public qvx::IDialogServices {
public:
    ScriptedDialogServices() : m_previous(qvx::SetDialogServices(this)) {}
    ~ScriptedDialogServices() override { qvx::SetDialogServices(m_previous); }
    ScriptedDialogServices(const ScriptedDialogServices&) = delete;
    ScriptedDialogServices& operator=(const ScriptedDialogServices&) = delete;

    // The user's answers to the next file dialogs: a path, or nothing for Cancel.
    std::deque<std::optional<std::string>> fileAnswers;
    // The buttons the user presses in the next message boxes (IDYES, IDNO, ...); when the list
    // runs out, the user presses Enter, which presses each box's default button.
    std::deque<int> messageAnswers;
    // Whether the user presses Cancel in the next progress dialogs as soon as each appears; no
    // when the list runs out.
    std::deque<bool> progressCancels;
    // How long a command runs before its progress dialog appears: at once, unless a test
    // says otherwise, so that whether it appears does not depend on the machine's speed.
    std::chrono::milliseconds progressDelay{0};

    std::vector<qvx::FileDialogRequest> fileRequests;
    std::vector<QWidget*> fileOwners;
    std::vector<ShownMessage> messages;
    std::vector<QImage> pictures;
    std::vector<std::shared_ptr<ShownProgress>> progress;
    // The documents opened in the desktop's viewer, and whether the desktop could open them
    // (yes unless a test says otherwise).
    std::vector<std::string> documents;
    bool documentsOpen = true;
    // Everything the user saw, in order: "file dialog", "message: TEXT", "progress: TEXT",
    // "progress closed", "picture" or "document: URL".
    std::vector<std::string> events;

    std::optional<std::string> RunFileDialog(QWidget* owner, const qvx::FileDialogRequest& request) override {
        fileRequests.push_back(request);
        fileOwners.push_back(owner);
        events.push_back("file dialog");
        if (fileAnswers.empty()) {
            ADD_FAILURE() << "a file dialog was shown that the test did not expect";
            return std::nullopt;
        }
        std::optional<std::string> answer = fileAnswers.front();
        fileAnswers.pop_front();
        return answer;
    }

    int MessageBox(QWidget* owner, std::string_view text, std::string_view caption, unsigned type) override {
        messages.push_back(ShownMessage{std::string(text), std::string(caption), type, owner});
        events.push_back("message: " + std::string(text));
        if (messageAnswers.empty()) {
            return qvx::MessageBoxDefaultButton(type);
        }
        const int answer = messageAnswers.front();
        messageAnswers.pop_front();
        const std::vector<int> buttons = qvx::MessageBoxButtons(type);
        if (std::find(buttons.begin(), buttons.end(), answer) == buttons.end()) {
            ADD_FAILURE() << "the script presses button " << answer << ", which the box \"" << text << "\" lacks";
        }
        return answer;
    }

    void ShowPicture(qvx::CBitmapStatic& control, const QImage& displayCopy) override {
        pictures.push_back(displayCopy);
        events.push_back("picture");
        m_qt.ShowPicture(control, displayCopy);
    }

    std::chrono::milliseconds ProgressDelay() const override { return progressDelay; }

    bool OpenDocument(std::string_view url) override {
        documents.emplace_back(url);
        events.push_back("document: " + std::string(url));
        return documentsOpen;
    }

    std::unique_ptr<qvx::IProgressDialog> ShowProgress(QWidget* owner, std::string_view text,
                                                       std::string_view caption) override {
        auto shown = std::make_shared<ShownProgress>();
        shown->text = std::string(text);
        shown->caption = std::string(caption);
        shown->owner = owner;
        if (const QCursor* cursor = QApplication::overrideCursor(); cursor != nullptr) {
            shown->cursorShape = cursor->shape();
        }
        progress.push_back(shown);
        events.push_back("progress: " + std::string(text));
        bool cancel = false;
        if (!progressCancels.empty()) {
            cancel = progressCancels.front();
            progressCancels.pop_front();
        }
        return std::make_unique<Progress>(*this, shown, cancel);
    }

private:
    class Progress : public qvx::IProgressDialog {
    public:
        Progress(ScriptedDialogServices& owner, std::shared_ptr<ShownProgress> shown, bool cancel)
            : m_owner(owner), m_shown(std::move(shown)), m_cancel(cancel) {}
        ~Progress() override {
            m_shown->open = false;
            m_owner.events.push_back("progress closed");
        }
        void SetProgress(double fraction) override { m_shown->fractions.push_back(fraction); }
        bool WasCancelled() override { return m_cancel; }

    private:
        ScriptedDialogServices& m_owner;
        std::shared_ptr<ShownProgress> m_shown;
        bool m_cancel;
    };

    qvx::IDialogServices* m_previous;
    qvx::QtDialogServices m_qt;
};
