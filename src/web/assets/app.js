'use strict';
document.getElementById('status').textContent = 'kesa';
