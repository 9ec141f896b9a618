// Runs the page bridge script and the error page's click handler in Node with
// small DOM stubs. Usage: node bridge_script_check.js <bridge.js> <error.html>
'use strict';
const assert = require('assert');
const fs = require('fs');
const vm = require('vm');

const bridge = fs.readFileSync(process.argv[2], 'utf8');
const errorPage = fs.readFileSync(process.argv[3], 'utf8');

function makePage(options = {}) {
  const page = { posted: [], events: [] };
  const win = {};
  win.window = win;
  win.CustomEvent = class {
    constructor(type, init) {
      this.type = type;
      this.detail = init && 'detail' in init ? init.detail : null;
    }
  };
  win.dispatchEvent = (event) => {
    page.events.push({ type: event.type, detail: event.detail,
                       apiReady: typeof win.pywebview.api.webapi_msg === 'function' });
    return true;
  };
  if (options.webview !== false) {
    win.chrome = { webview: { postMessage: (m) => page.posted.push(m) } };
  }
  Object.assign(win, options.globals || {});
  page.context = vm.createContext(win);
  page.window = win;
  page.run = (code) => vm.runInContext(code, page.context);
  return page;
}

const tests = [];
function test(name, fn) { tests.push({ name, fn }); }

test('webapi_msg normalises its arguments and posts the JSON text', async () => {
  const page = makePage();
  page.run(bridge);
  const post = (args) => {
    page.posted.length = 0;
    page.run(`window.pywebview.api.webapi_msg(${args})`);
    assert.strictEqual(page.posted.length, 1, args);
    return page.posted[0];
  };
  const cases = [
    ["'  make_skin \\t', ' hi ', '\\n x \\n'", '{"msg_type":"make_skin","message":"hi","content":"x"}'],
    ['12.5, true, false', '{"msg_type":"12.5","message":"true","content":"false"}'],
    ["'t', {b: [1, 'x'], a: null}, [1, 2]", '{"msg_type":"t","message":"{\\"b\\":[1,\\"x\\"],\\"a\\":null}","content":"[1,2]"}'],
    ['null, undefined', '{"msg_type":"","message":"","content":""}'],
    ['', '{"msg_type":"","message":"","content":""}'],
    ["'t', 10n, ''", '{"msg_type":"t","message":"","content":""}'],
    ["'t', function () {}, 'c'", '{"msg_type":"t","content":"c"}'],
    ["'中文', 'a\"b', ''", '{"msg_type":"中文","message":"a\\"b","content":""}'],
  ];
  for (const [args, expected] of cases) assert.strictEqual(post(args), expected, args);
  // An object with a throwing toJSON gives the empty text.
  assert.strictEqual(post("'t', {toJSON() { throw new Error('no'); }}"),
                     '{"msg_type":"t","message":"","content":""}');
  const result = await page.run("window.pywebview.api.webapi_msg('x')");
  assert.strictEqual(result, null);
});

test('pywebviewready fires once, in the microtask after the script', async () => {
  const page = makePage();
  page.run(bridge);
  assert.deepStrictEqual(page.events, [], 'not during the script');
  assert.strictEqual(typeof page.window.pywebview.api.webapi_msg, 'function');
  await Promise.resolve();
  await new Promise((r) => setImmediate(r));
  assert.deepStrictEqual(page.events, [{ type: 'pywebviewready', detail: null, apiReady: true }]);
});

test('an existing pywebview object is kept and webapi_msg replaced', async () => {
  const page = makePage();
  page.run("window.pywebview = {mine: 1, api: {other: 2, webapi_msg: 'old'}};");
  page.run(bridge);
  assert.strictEqual(page.window.pywebview.mine, 1);
  assert.strictEqual(page.window.pywebview.api.other, 2);
  assert.strictEqual(typeof page.window.pywebview.api.webapi_msg, 'function');
});

test('without chrome.webview nothing is posted and nothing throws', async () => {
  const page = makePage({ webview: false });
  page.run(bridge);
  const result = await page.run("window.pywebview.api.webapi_msg('a', 'b', 'c')");
  assert.strictEqual(result, null);
  assert.deepStrictEqual(page.posted, []);
});

test('the error page is self-contained and its button posts the retry', async () => {
  assert.match(errorPage, /<html lang="zh-CN">/);
  assert.match(errorPage, /<meta name="viewport" content="width=device-width,initial-scale=1">/);
  assert.match(errorPage, /<title>页面加载失败<\/title>/);
  assert.match(errorPage, /暂时无法打开目标页面，请检查网络或本地文件后重试。/);
  assert.doesNotMatch(errorPage, /<script|\ssrc=|\shref=|url\(\s*['"]?http/i);
  const buttons = [...errorPage.matchAll(/<button[^>]*onclick="([^"]*)"[^>]*>([^<]*)<\/button>/g)];
  assert.strictEqual(buttons.length, 1);
  assert.strictEqual(buttons[0][2], '重新加载');
  const page = makePage();
  page.run(buttons[0][1]);
  assert.deepStrictEqual(page.posted, ['{"msg_type":"__yat_retry","message":"","content":""}']);
});

(async () => {
  let failed = 0;
  for (const { name, fn } of tests) {
    try {
      await fn();
      console.log(`ok - ${name}`);
    } catch (e) {
      failed++;
      console.log(`not ok - ${name}\n${e.stack}`);
    }
  }
  process.exit(failed ? 1 : 0);
})();
