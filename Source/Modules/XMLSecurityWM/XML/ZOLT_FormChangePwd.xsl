<?xml version="1.0" encoding="UTF-8"?>
<!-- The change-password form: the current password (not asked at a first login), the new one
     twice. It posts to ZOLT_ChangePwd and shows the error of the last attempt. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/">
    <xsl:variable name="form" select="document/ChangePwd"/>
    <xsl:variable name="first" select="string($form/HasCurrentPwd) = 'False'"/>
    <html>
      <head>
        <meta charset="utf-8"/>
        <title>Change the password</title>
        <style>
          body { font-family: sans-serif; margin: 2em auto; max-width: 30em; color: #222; }
          label { display: block; margin-top: 0.6em; }
          .error { color: #a00; }
        </style>
      </head>
      <body>
        <h2>Change the password</h2>
        <xsl:if test="string(document/ZOLT_Params/ZOLT_Exception) != ''">
          <p class="error" id="ZOLT_Exception"><xsl:value-of select="document/ZOLT_Params/ZOLT_Exception"/></p>
        </xsl:if>
        <xsl:if test="string($form/COMMENT) = 'CMT_NO_PASSWORD'">
          <p id="COMMENT">This account has no password yet: choose one.</p>
        </xsl:if>
        <form id="ChangePwd" method="post" action="ZOLT_ChangePwd">
          <input type="hidden" name="HasCurrentPwd" value="{$form/HasCurrentPwd}"/>
          <input type="hidden" name="ZOLT_BaseHREF" value="{$form/ZOLT_BaseHREF}"/>
          <label>User name <input type="text" name="UserName" value="{$form/UserName}" autocomplete="username"/></label>
          <xsl:if test="not($first)">
            <label>Current password <input type="password" name="CurrentPassword" autocomplete="current-password"/></label>
          </xsl:if>
          <label>New password <input type="password" name="Password" autocomplete="new-password"/></label>
          <label>New password again <input type="password" name="Confirm" autocomplete="new-password"/></label>
          <p><button type="submit">Change the password</button></p>
        </form>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
