// voice-native-addon/promises for ES modules: the named exports of promises.js.
import api from './promises.js';

export const { record, play, streamCapture } = api;
