<?xml version="1.0" encoding="UTF-8"?>
<!-- The user's profile: one field per public item of the catalogue (ProfileItems.xml), holding
     the user's value. An item with Choices/Choice children is offered as a list. The form posts
     the values as Profile.<item> to ZOLT_UpdateProfile; the second form restores the master
     profile's values. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:variable name="profile" select="/document/ZOLT_Profile"/>
  <xsl:template match="/">
    <html>
      <head>
        <meta charset="utf-8"/>
        <title>Profile</title>
        <style>
          body { font-family: sans-serif; margin: 2em auto; max-width: 36em; color: #222; }
          label { display: block; margin-top: 0.6em; }
          .error { color: #a00; }
        </style>
      </head>
      <body>
        <h2>Profile of <span id="UserName"><xsl:value-of select="document/ZOLT_Params/ZOLT_UserName"/></span></h2>
        <xsl:if test="string(document/ZOLT_Params/ZOLT_Exception) != ''">
          <p class="error" id="ZOLT_Exception"><xsl:value-of select="document/ZOLT_Params/ZOLT_Exception"/></p>
        </xsl:if>
        <form id="Profile" method="post" action="ZOLT_UpdateProfile">
          <input type="hidden" name="ZOLT_BaseHREF" value="{document/FormProfile/ZOLT_BaseHREF}"/>
          <xsl:for-each select="document/ProfileItems/ProfileItem[Permissions = 'Public']">
            <xsl:variable name="name" select="string(Name)"/>
            <xsl:variable name="value" select="string($profile/*[name() = $name])"/>
            <label>
              <xsl:value-of select="concat(Caption, substring($name, 1 div not(string(Caption))))"/>
              <xsl:text> </xsl:text>
              <xsl:choose>
                <xsl:when test="Choices/Choice">
                  <select name="Profile.{$name}">
                    <xsl:for-each select="Choices/Choice">
                      <option value="{.}">
                        <xsl:if test=". = $value"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>
                        <xsl:value-of select="."/>
                      </option>
                    </xsl:for-each>
                  </select>
                </xsl:when>
                <xsl:otherwise>
                  <input type="text" name="Profile.{$name}" value="{$value}"/>
                </xsl:otherwise>
              </xsl:choose>
            </label>
          </xsl:for-each>
          <p><button type="submit">Save the profile</button></p>
        </form>
        <form id="RestoreProfile" method="post" action="ZOLT_RestoreProfile">
          <p><button type="submit">Restore the default values</button></p>
        </form>
        <xsl:if test="string(document/FormProfile/ZOLT_BaseHREF) != ''">
          <p><a id="Back" href="{document/FormProfile/ZOLT_BaseHREF}">Back</a></p>
        </xsl:if>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
