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

// Engine texts separate lines with carriage returns ("\r", "\r\r"); Qt labels break lines
// only on "\n". Turns "\r\n" and lone "\r" into "\n" and decodes UTF-8.
QString engineTextToDisplay(const std::string& text);

}  // namespace varno
