/*
 * Holds two fixed texts for web windows: a script that lets the page post messages to the host,
 * and an error page. The script's webapi_msg turns its three arguments into strings and posts them
 * as one JSON object through window.chrome.webview. The error page's button posts an object of the
 * same shape directly, so the member names msg_type, message and content must stay the same in
 * both texts.
 */
#include "yat_web/bridge_script.h"

namespace yat::web {

// Existing pywebview and api objects are kept, but webapi_msg is replaced. For example,
// webapi_msg(' save ', 42, null) posts msg_type "save", message "42" and an empty content. Its
// promise resolves to null even when there is no webview to take the message. The ready event is
// queued as a microtask, so it fires after the function is installed.
const std::string& page_bridge_script() {
    static const std::string script = R"JS((function () {
  if (window.pywebview === undefined || window.pywebview === null) {
    window.pywebview = {};
  }
  if (window.pywebview.api === undefined || window.pywebview.api === null) {
    window.pywebview.api = {};
  }
  function normalize(value) {
    if (value === null || value === undefined) {
      return '';
    }
    if (typeof value === 'string') {
      return value.trim();
    }
    if (typeof value === 'number' || typeof value === 'boolean') {
      return String(value);
    }
    try {
      return JSON.stringify(value);
    } catch (e) {
      return '';
    }
  }
  window.pywebview.api.webapi_msg = function (msgType, message, content) {
    var payload = JSON.stringify({
      msg_type: normalize(msgType),
      message: normalize(message),
      content: normalize(content)
    });
    if (window.chrome && window.chrome.webview) {
      window.chrome.webview.postMessage(payload);
    }
    return Promise.resolve(null);
  };
  Promise.resolve().then(function () {
    window.dispatchEvent(new CustomEvent('pywebviewready'));
  });
})();
)JS";
    return script;
}

// The button calls postMessage itself, so it works without the bridge script.
const std::string& error_page_html() {
    static const std::string html = R"HTML(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>页面加载失败</title>
<style>
  html, body { height: 100%; margin: 0; }
  body {
    display: flex; align-items: center; justify-content: center;
    background: radial-gradient(circle at 50% 20%, rgba(120, 180, 255, 0.25), transparent 60%), #f6f8fb;
    color: #233044; font-family: "Microsoft YaHei UI", sans-serif;
  }
  .card {
    box-sizing: border-box; width: calc(100% - 32px); max-width: 460px; padding: 32px 28px;
    background: #ffffff; border: 1px solid #dce4ee; border-radius: 18px;
    box-shadow: 0 12px 32px rgba(35, 48, 68, 0.10); text-align: center;
  }
  .icon {
    width: 52px; height: 52px; margin: 0 auto 16px; border-radius: 14px; background: #e25d43;
    color: #ffffff; font-size: 30px; font-weight: bold; line-height: 52px;
  }
  h1 { margin: 0 0 10px; font-size: 20px; }
  p { margin: 0 0 22px; color: #677489; font-size: 14px; line-height: 1.6; }
  button {
    padding: 9px 26px; border: 0; border-radius: 8px; background: #1677c8; color: #ffffff;
    font-size: 14px; cursor: pointer;
  }
</style>
</head>
<body>
<div class="card">
  <div class="icon">!</div>
  <h1>页面加载失败</h1>
  <p>暂时无法打开目标页面，请检查网络或本地文件后重试。</p>
  <button type="button" onclick="window.chrome.webview.postMessage(JSON.stringify({msg_type: '__yat_retry', message: '', content: ''}))">重新加载</button>
</div>
</body>
</html>
)HTML";
    return html;
}

}  // namespace yat::web
