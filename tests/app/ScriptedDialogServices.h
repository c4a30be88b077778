// Dialog services for tests: the script says which file the user picks (or that the user
// cancels) and which button the user presses; every request, message and picture is recorded
// in order. Installed for the lifetime of the object.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include "platform/MessageMap.h"
#include "platform/UserInterface.h"

struct ShownMessage {
    std::string text;
    std::string caption;
    unsigned type = 0;
    QWidget* owner = nullptr;
};

class ScriptedDialogServices : public qvx::IDialogServices {
public:
    ScriptedDialogServices() : m_previous(qvx::SetDialogServices(this)) {}
    ~ScriptedDialogServices() override { qvx::SetDialogServices(m_previous); }
    ScriptedDialogServices(const ScriptedDialogServices&) = delete;
    ScriptedDialogServices& operator=(const ScriptedDialogServices&) = delete;

    // The user's answers to the next file dialogs: a path, or nothing for Cancel.
    std::deque<std::optional<std::string>> fileAnswers;
    // The buttons the user presses in the next message boxes; IDOK when the list runs out.
    std::deque<int> messageAnswers;

    std::vector<qvx::FileDialogRequest> fileRequests;
    std::vector<QWidget*> fileOwners;
    std::vector<ShownMessage> messages;
    std::vector<QImage> pictures;
    // Everything the user saw, in order: "file dialog", "message: TEXT" or "picture".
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
            return static_cast<int>(qvx::IDOK);
        }
        const int answer = messageAnswers.front();
        messageAnswers.pop_front();
        return answer;
    }

    void ShowPicture(QWidget* control, const QImage& displayCopy) override {
        pictures.push_back(displayCopy);
        events.push_back("picture");
        m_qt.ShowPicture(control, displayCopy);
    }

private:
    qvx::IDialogServices* m_previous;
    qvx::QtDialogServices m_qt;
};
