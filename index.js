'use strict';
// Loads the shipped addon built by `npm install`.
module.exports = require('./build/voice_addon.node');
