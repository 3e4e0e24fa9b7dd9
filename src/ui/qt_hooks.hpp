#pragma once
// Qt implementations of the hooks the engine calls back into its program with.
//
// The engine never touches Qt: where a long run lets the window stay responsive it calls a
// process-events hook, and where a component has to tell the user something it calls a
// notification hook. A program builds the hooks here and installs them; tests install
// plain recorders instead.

#include <QString>

#include <functional>
#include <string>

class QWidget;

namespace varno {

// Lets the GUI handle pending input and repaint (progress handlers, cancel clicks).
std::function<void()> qtProcessEventsHook();

// Shows the text in a modal information box over parent (or centred when parent is gone or
// null), titled with the application's display name.
std::function<void(const std::string& text)> qtMessageBoxHook(QWidget* parent);

// The same with a caption of the caller's, for the engine messages that carry one
// ("Zip Error", "CRC Error", ...).
std::function<void(const std::string& caption, const std::string& text)> qtCaptionedMessageBoxHook(
    QWidget* parent);

// Asks for a password in a masked field (what is typed is never shown), starting with text.
// True when the box was accepted; text then holds what was typed, else it is unchanged.
bool qtAskPassword(QWidget* parent, const QString& caption, const QString& prompt, QString& text);

// Engine texts separate lines with carriage returns ("\r", "\r\r"); Qt labels break lines
// only on "\n". Turns "\r\n" and lone "\r" into "\n" and decodes UTF-8.
QString engineTextToDisplay(const std::string& text);

}  // namespace varno
