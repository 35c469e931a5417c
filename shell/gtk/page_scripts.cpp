/*
 * Builds the JavaScript that gives a page its `window.__PLOVEX__` object, from a fixed template
 * into which the caller's token is written. In the page, every command goes through `invoke`,
 * which posts the token, command and arguments as one JSON text and parses the text that comes
 * back. Listening, emitting and the link handler are built on that same path. Events travel the
 * other way: the host calls `deliver` with the handler number that `listen` registered.
 */
#include "page_scripts.hpp"

#include <string>

namespace plovex::shell::gtk {

namespace {

// `post`, `stringify` and `parse` are captured when the script runs, so a page that later replaces
// `JSON.stringify` does not change how the bridge works. `listen` stores its callback before it
// invokes the host, so an event arriving before the promise settles still finds it; a refused
// listen removes it again. Without the message channel, or when the object already exists, the
// script does nothing.
constexpr std::string_view kBridge = R"JS((function () {
  'use strict';
  var messageHandlers = window.webkit && window.webkit.messageHandlers;
  var channel = messageHandlers && messageHandlers.plovex;
  if (!channel || window.__PLOVEX__) return;
  var post = channel.postMessage.bind(channel);
  var secret = '@TOKEN@';
  var stringify = JSON.stringify;
  var parse = JSON.parse;

  // Sends one command; the promise settles with the JSON answer or rejects with an Error
  // whose message is the command's error text.
  function invoke(command, args) {
    var text;
    try {
      text = stringify({ token: secret, cmd: String(command), args: args === undefined ? null : args });
    } catch (e) {
      return Promise.reject(e);
    }
    // Answers come as JSON text, so objects keep the key order the host wrote.
    return post(text).then(function (answer) { return parse(answer); });
  }

  // Events: listen(event, fn) resolves to a function that stops listening; emit(event,
  // payload) reaches every listener of the application. The host calls deliver().
  var listeners = new Map();
  var nextHandler = 1;
  function deliver(handler, message) {
    var fn = listeners.get(handler);
    if (fn) fn(message);
  }
  function listen(event, fn) {
    var handler = nextHandler++;
    listeners.set(handler, fn);
    return invoke('plugin:event|listen', { event: event, handler: handler }).then(function (eventId) {
      return function unlisten() {
        listeners.delete(handler);
        return invoke('plugin:event|unlisten', { event: event, eventId: eventId });
      };
    }, function (e) {
      listeners.delete(handler);
      throw e;
    });
  }
  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload });
  }

  Object.defineProperty(window, '__PLOVEX__', {
    value: Object.freeze({ invoke: invoke, listen: listen, emit: emit, deliver: deliver }),
    writable: false,
    configurable: false,
    enumerable: false
  });

  // A link that opens a new window to a web, mail or telephone address opens in the
  // desktop's default handler, and the page stays where it is.
  var external = /^(https?:\/\/|mailto:|tel:)/;
  document.addEventListener('click', function (event) {
    if (event.defaultPrevented) return;
    var target = event.target;
    var link = target && target.closest ? target.closest('a') : null;
    if (!link || link.target !== '_blank') return;
    var href = link.href;
    if (typeof href !== 'string' || !external.test(href)) return;
    event.preventDefault();
    invoke('plugin:shell|open', { path: href }).catch(function (e) {
      console.error('[shell] could not open ' + href + ': ' + (e && e.message));
    });
  });
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view token) {
  std::string script(kBridge);
  constexpr std::string_view placeholder = "@TOKEN@";
  // The token goes in unescaped, inside a single-quoted JavaScript string, so it must hold no
  // quote, backslash or line break. Only the first placeholder is replaced; a 32-character token
  // makes the script 25 characters longer.
  script.replace(script.find(placeholder), placeholder.size(), token);
  return script;
}

}  // namespace plovex::shell::gtk
