'use strict';
// What the promise API's three operations share: the table of running operations, which
// holds each one (with its native objects and listener wrappers) until it ends and keeps the
// event loop alive meanwhile; argument checks that name the call and the cause; file types.
const fs = require('node:fs');
const path = require('node:path');

// The addon's objects hold their listener wrappers weakly: an operation that nothing
// references would stop without a word. Each running operation stays here until it ends; one
// timer holds the loop open exactly while the table is not empty, also between an operation's
// stages, when none of the addon's own work is pending.
const running = new Set();
let keepAlive = null;

function hold(operation) {
  running.add(operation);
  keepAlive ??= setInterval(() => {}, 0x7fffffff);
}

function release(operation) {
  running.delete(operation);
  if (running.size === 0 && keepAlive !== null) {
    clearInterval(keepAlive);
    keepAlive = null;
  }
}

function fail(call, cause, ErrorType = Error) {
  return new ErrorType(`${call}: ${cause}`);
}

function checkOptions(call, options) {
  if (options === undefined) return {};
  if (options === null || typeof options !== 'object') throw fail(call, 'options must be an object', TypeError);
  return options;
}

function checkPath(call, name, value) {
  if (typeof value !== 'string' || value === '') throw fail(call, `${name} must be a non-empty string`, TypeError);
  if (value.includes('\0')) throw fail(call, `${name} must not contain a NUL character`, TypeError);
  return path.resolve(value);
}

// A whole number in [min, max]; `fallback` when the option is not given.
function wholeNumber(call, name, value, fallback, min = 0, max = 0x7fffffff) {
  if (value === undefined) return fallback;
  if (!Number.isInteger(value) || value < min || value > max) {
    throw fail(call, `options.${name} must be a whole number from ${min} to ${max}, got ${String(value)}`, RangeError);
  }
  return value;
}

function checkSignal(call, signal) {
  if (signal === undefined) return undefined;
  if (signal === null || typeof signal !== 'object' || typeof signal.aborted !== 'boolean' ||
      typeof signal.addEventListener !== 'function') {
    throw fail(call, 'options.signal must be an AbortSignal', TypeError);
  }
  return signal;
}

// The reason an aborted signal carries, as an Error.
function abortReason(signal) {
  if (signal.reason instanceof Error) return signal.reason;
  const error = new Error('The operation was aborted', { cause: signal.reason });
  error.name = 'AbortError';
  error.code = 'ABORT_ERR';
  return error;
}

// Calls `onAbort` once when the signal aborts; the returned function detaches it, so a
// long-lived signal does not keep a finished operation reachable.
function onAbort(signal, handler) {
  if (signal === undefined) return () => {};
  signal.addEventListener('abort', handler, { once: true });
  return () => signal.removeEventListener('abort', handler);
}

const fileTypes = { wav: 0, silk: 1 };

// 0 WAV or 1 SILK: `options.fileType` when given, else the file's extension.
function fileTypeOf(call, file, fileType, option = 'options.fileType') {
  if (fileType !== undefined) {
    if (!Object.hasOwn(fileTypes, fileType)) throw fail(call, `${option} must be 'wav' or 'silk', got ${String(fileType)}`, TypeError);
    return fileTypes[fileType];
  }
  const type = fileTypes[path.extname(file).slice(1).toLowerCase()];
  if (type === undefined) {
    throw fail(call, `cannot tell the file type of ${file}: name it .wav or .silk, or set ${option}`);
  }
  return type;
}

function statOf(file) {
  try {
    return fs.statSync(file);
  } catch (error) {
    if (error.code === 'ENOENT' || error.code === 'ENOTDIR') return null;
    throw error;
  }
}

function checkFolder(call, folder) {
  const stat = statOf(folder);
  if (stat === null) throw fail(call, `the folder ${folder} does not exist`);
  if (!stat.isDirectory()) throw fail(call, `${folder} is not a folder`);
}

// A file that a recording is to write: its folder must exist and it must not be a folder.
function checkOutputFile(call, file) {
  checkFolder(call, path.dirname(file));
  if (statOf(file)?.isDirectory()) throw fail(call, `the file ${file} cannot be opened: it is a folder`);
}

// A promise with its settling functions, as Promise.withResolvers gives in newer releases.
function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

module.exports = {
  hold, release, fail, checkOptions, checkPath, wholeNumber, checkSignal, abortReason, onAbort,
  fileTypeOf, statOf, checkFolder, checkOutputFile, deferred,
};
